// Runs a flash test's body as a thread of the simulated device, where
// critical sections, the cycle timer and the crash report behave as on the
// chip, and says how the run ended: a body that finishes halts the device, a
// failed check or time-out restarts it with the crash report on the log, an
// option reload restarts it too.
#pragma once
#include <functional>
#include <string>

#include "sim_kernel.h"

struct FlashDeviceRun {
    SimKernelEnd end;
    std::string log;  // every byte the log wrote during the run
    // The crash report's message line ("[CRASH][Tester] <message>"), empty if none.
    std::string crash() const;
};

FlashDeviceRun flash_device_run(const std::function<void()>& body);
