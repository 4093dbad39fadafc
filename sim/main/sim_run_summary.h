// The end of a simulated run as one summary: how it ended and why, the device
// time of each update stage, total device time against wall time, and the
// heap's watermark; and the exit status a script reads from it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim_device.h"
#include "sim_kernel.h"

// What the update worker reported during the run, fed from its report
// observer (update_executor_task_set_report_observer).
struct SimUpdateWatch {
    struct Stage {
        int stage;
        SimTimeNs entered_ns;
    };
    std::vector<Stage> stages;  // every stage entered, in order
    bool completed = false;     // the Completed report came
    bool failed = false;        // an error report came
    std::string failure_text;   // the worker's status at its first error report (the failure screen's text)
    SimTimeNs ended_ns = 0;     // when the worker reported Completed or its error
};

// Takes one report: `stage` is the worker's current stage (Completed 12,
// errors above it).
void sim_update_watch_report(SimUpdateWatch* watch, const char* status, int stage, SimTimeNs now);

enum class SimRunOutcome {
    Updated,        // the update completed and the device restarted
    UpdateFailed,   // the worker failed: the failure screen stays on, the device runs on
    Crashed,        // a crash report (restart or halt after it), or a failed kernel check
    TimeLimit,
    PowerCut,       // a fault switch cut the power
    Restarted,      // restarted without a completed update
    Halted,
    Quiet,          // nothing left that could wake a thread
};

struct SimRunEnd {
    SimKernelEnd end = SimKernelEndNone;
    std::string message;               // the kernel's reason, may be empty
    const char* crash_message = nullptr;  // the crash report's message, null when none came
    bool power_cut = false;
    SimTimeNs device_ns = 0;
    double wall_s = 0;
    std::string heap_stats;            // memmgr_heap_format_stats' line
};

SimRunOutcome sim_run_outcome(const SimUpdateWatch& watch, const SimRunEnd& end);
// 0 updated, 1 halted, 2 crashed, 3 quiet, 4 time limit, 5 update failed,
// 6 restarted without an update, 7 power cut (64 is a bad command line).
int sim_run_exit_status(SimRunOutcome outcome);
const char* sim_run_outcome_name(SimRunOutcome outcome);
// The summary's lines, each starting "yora-sim: ".
std::string sim_run_summary_text(const SimUpdateWatch& watch, const SimRunEnd& end);
// The exit statuses for --help.
const char* sim_run_exit_status_usage();
