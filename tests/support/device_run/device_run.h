// One run of the simulated device for a test or benchmark: a body on a thread
// named "Tester" (app "tester"), optionally next to service threads it talks
// to, with everything the log wrote kept. A failed check or time-out inside
// ends the run as restarted or crashed, with the crash report in the log.
// A run that ends other than as the test expects fails the running test, and
// every run gives the device heap back as it found it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "log.h"
#include "sim_kernel.h"
#include "thread.h"

struct DeviceThread {
    const char* name;
    const char* appid;  // null: none
    uint32_t stack_size;
    YoraThreadCallback callback;
    void* context;
};

struct DeviceRunOptions {
    std::vector<DeviceThread> before;  // started ahead of the tester: the services it uses
    std::vector<DeviceThread> after;   // started after it: more clients
    YoraLogLevel log_level = YoraLogLevelTrace;
    bool echo_log = false;  // also copy the log to stderr as it is written, for the story of a failure
    // Also handed the log as it is written, for a body that reads it mid-run.
    std::function<void(std::string_view)> on_log;
    // How the run must end; any other end fails the running test with the
    // crash report (outside a test, the caller judges the end). The body
    // returning halts the device.
    SimKernelEnd expect = SimKernelEndHalted;
    // How the simulated CPU runs (null: virtual time, no limit); real time
    // with wait_for_outside for a peer on a host pty.
    const SimKernelConfig* kernel = nullptr;
};

struct DeviceRun {
    SimKernelEnd end = SimKernelEndNone;
    std::string message;  // why the run ended, or why it could not start
    std::string log;      // every byte the log wrote during the run
    // The crash report's message line ("[CRASH][Tester] <message>"), empty if none.
    std::string crash() const;
};

// Resets the simulated CPU, boots the core (threads, log; the record registry
// once per process, as records outlive a run), puts the APB peripherals into
// reset as the board's early set-up does, starts the threads and returns
// once the run has ended. The device heap is then restored to what it held
// before the run: memory the run allocated is gone (records it created
// included), memory allocated before it is untouched.
DeviceRun device_run(const std::function<void()>& body, const DeviceRunOptions& options = {});

// The log's lines, each "<letter> [<tag>] <message>" (lines without a tag as written).
std::vector<std::string> device_log_lines(const std::string& log);

// Whether any line contains `text`.
bool device_log_has(const std::vector<std::string>& lines, const std::string& text);
