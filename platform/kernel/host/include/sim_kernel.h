// Control of the simulated CPU for tests and the simulator executable: how the
// clock runs, a clean slate between runs, and how and why a run ends.
//
// A run is: sim_kernel_reset(), create tasks and objects, vTaskStartScheduler().
// The scheduler call returns on the calling thread once the run has ended
// (restart, halt, crash, quiet, time limit); by then every task thread is gone.
// Control blocks and stacks stay where the caller put them and stay readable.
#pragma once
#include <stdint.h>

#include "FreeRTOS.h"
#include "sim_device.h"

enum SimKernelClock {
    SimKernelClockVirtual = 0,   // device time jumps to the next deadline when the CPU idles; deterministic
    SimKernelClockReal,          // device time paced to the wall clock; for talking to outside programs
};

enum SimKernelEnd {
    SimKernelEndNone = 0,     // still running (or never started)
    SimKernelEndRestarted,    // the system requested a reset
    SimKernelEndHalted,       // the system stopped on purpose
    SimKernelEndCrashed,      // crash report, failed kernel assertion
    SimKernelEndQuiet,        // every task blocked and nothing left that could wake one
    SimKernelEndTimeLimit,    // the configured device-time limit was reached
};

// One line per scheduling event (task switch, interrupt entry), already formatted
// with device time and tick, e.g. "12000000 12 run Worker". Same program, same lines.
typedef void (*SimKernelTraceFn)(void* context, const char* line);

struct SimKernelConfig {
    SimKernelClock clock;
    TickType_t initial_tick;       // tick count when the scheduler starts (test wrap near 0xFFFFFFFF)
    SimTimeNs time_limit_ns;       // 0: no limit
    // Real time only: when nothing inside the device can wake a task, keep waiting for
    // outside input (a pty peer) instead of ending the run as quiet.
    bool wait_for_outside;
    SimKernelTraceFn trace;
    void* trace_context;
};

SimKernelConfig sim_kernel_config_default(void);

// Forgets every task, object, timer, device event and interrupt line; device time back
// to 0. Call before each run (not while one is in progress). Null means defaults.
void sim_kernel_reset(const SimKernelConfig* config);

// Ends the run. On the simulated CPU (a task, an interrupt handler, a device event) it
// does not return: the calling task's thread unwinds and vTaskStartScheduler returns.
// From any other thread (an outside peer) it records the end and returns; the CPU stops
// at its next observation point. Before the scheduler runs the process exits with
// sim_kernel_exit_status(reason). The first end wins; `message` may be null.
void sim_kernel_end(SimKernelEnd reason, const char* message);

SimKernelEnd sim_kernel_end_reason(void);
const char* sim_kernel_end_message(void);
const char* sim_kernel_end_name(SimKernelEnd reason);   // "restarted", "halted", ...
// Distinct process exit statuses for scripts: restarted 0, halted 1, crashed 2, quiet 3,
// time limit 4, none 5.
int sim_kernel_exit_status(SimKernelEnd reason);

// Figures of the current (or last) run.
uint64_t sim_kernel_switch_count(void);
uint64_t sim_kernel_interrupt_count(void);
