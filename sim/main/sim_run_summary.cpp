/*
 * Turns what happened in a run into an outcome, an exit status and a printable summary. During the
 * run sim_update_watch_report() collects stage entries and the first final report in a
 * SimUpdateWatch. Afterwards sim_run_outcome() weighs that against the kernel's end, and one table
 * maps the result to its name and status, so the text and the exit status cannot disagree.
 */
#include "sim_run_summary.h"

#include <cinttypes>
#include <cstdio>

namespace {

// Must stay the index of "completed" in kStageNames; higher numbers are errors.
constexpr int kStageCompleted = 12;

// The worker's stages by number, as the summary names them.
constexpr const char* kStageNames[] = {
    "progress",        "read manifest",     "validate DFU image", "flash write",     "flash validate",
    "radio stack write", "radio stack install", "firmware write",   "firmware install", "resources file cleanup",
    "resources folder cleanup", "resources unpack", "completed",    "error",
};

const char* stage_name(int stage) {
    if(stage >= 0 && stage < int(sizeof kStageNames / sizeof kStageNames[0])) return kStageNames[stage];
    return "error";
}

struct OutcomeRow {
    SimRunOutcome outcome;
    const char* name;
    int status;
};

// An outcome added to the enum needs a row here, because row() answers an unlisted one with the
// first row, status 0. The header and the usage text repeat these numbers.
constexpr OutcomeRow kOutcomes[] = {
    {SimRunOutcome::Updated, "updated and restarted", 0},
    {SimRunOutcome::Halted, "halted", 1},
    {SimRunOutcome::Crashed, "crashed", 2},
    {SimRunOutcome::Quiet, "quiet", 3},
    {SimRunOutcome::TimeLimit, "time limit", 4},
    {SimRunOutcome::UpdateFailed, "update failed", 5},
    {SimRunOutcome::Restarted, "restarted without a completed update", 6},
    {SimRunOutcome::PowerCut, "power cut", 7},
};

const OutcomeRow& row(SimRunOutcome outcome) {
    for(const OutcomeRow& r : kOutcomes) {
        if(r.outcome == outcome) return r;
    }
    return kOutcomes[0];
}

// Keeps a message on its own summary line: a newline becomes a backslash and an "n", a carriage
// return is dropped.
std::string one_line(const std::string& text) {
    std::string out;
    for(char c : text) {
        if(c == '\n') out += "\\n";
        else if(c != '\r') out += c;
    }
    return out;
}

// Cuts off below a microsecond rather than rounding: 1,234,567 ns gives "1.234 ms".
std::string ms(SimTimeNs ns) {
    char b[32];
    std::snprintf(b, sizeof b, "%" PRIu64 ".%03" PRIu64 " ms", ns / 1000000, ns / 1000 % 1000);
    return b;
}

}  // namespace

void sim_update_watch_report(SimUpdateWatch* watch, const char* status, int stage, SimTimeNs now) {
    // The first completion or error is final, so reports that follow change neither the failure
    // text nor the end time.
    if(watch->completed || watch->failed) return;
    if(stage > kStageCompleted) {
        watch->failed = true;
        watch->failure_text = status ? status : "";
        watch->ended_ns = now;
        return;
    }
    if(stage == kStageCompleted) {
        watch->completed = true;
        watch->ended_ns = now;
        return;
    }
    // Repeated reports of the current stage add nothing, but a stage entered again after another
    // gets a new entry.
    if(watch->stages.empty() || watch->stages.back().stage != stage) watch->stages.push_back({stage, now});
}

SimRunOutcome sim_run_outcome(const SimUpdateWatch& watch, const SimRunEnd& end) {
    // A crash report comes first: after it the device restarts or halts, which
    // is not how the run ended for the person watching.
    if(end.end == SimKernelEndCrashed || end.crash_message) return SimRunOutcome::Crashed;
    // A power cut outranks a failed update, and both outrank the way the kernel stopped.
    if(end.power_cut) return SimRunOutcome::PowerCut;
    if(watch.failed) return SimRunOutcome::UpdateFailed;
    switch(end.end) {
    case SimKernelEndRestarted:
        return watch.completed ? SimRunOutcome::Updated : SimRunOutcome::Restarted;
    case SimKernelEndTimeLimit:
        return SimRunOutcome::TimeLimit;
    case SimKernelEndQuiet:
        return SimRunOutcome::Quiet;
    default:
        return SimRunOutcome::Halted;
    }
}

int sim_run_exit_status(SimRunOutcome outcome) {
    return row(outcome).status;
}

const char* sim_run_outcome_name(SimRunOutcome outcome) {
    return row(outcome).name;
}

std::string sim_run_summary_text(const SimUpdateWatch& watch, const SimRunEnd& end) {
    const SimRunOutcome outcome = sim_run_outcome(watch, end);
    std::string why;
    if(outcome == SimRunOutcome::Crashed && end.crash_message) {
        why = one_line(end.crash_message);
    } else if(outcome == SimRunOutcome::UpdateFailed) {
        why = "\"" + one_line(watch.failure_text) + "\" on the failure screen, the device still running" +
              (end.end == SimKernelEndTimeLimit ? " at the time limit" : "");
    } else {
        why = one_line(end.message);
    }
    std::string text = std::string("yora-sim: stopped: ") + sim_run_outcome_name(outcome) + (why.empty() ? "" : ": ") +
                       why + " (device time " + std::to_string(end.device_ns / 1000000) + " ms)\n";
    // A stage lasts until the next one is entered; the last runs to the worker's final report or,
    // without one (`ended_ns` 0), to the end of the run. Stages entered at 1 ms and 4 ms with
    // completion at 9 ms show 3 ms and 5 ms.
    for(size_t i = 0; i < watch.stages.size(); i++) {
        const SimTimeNs from = watch.stages[i].entered_ns;
        const SimTimeNs to = i + 1 < watch.stages.size() ? watch.stages[i + 1].entered_ns
                             : watch.ended_ns             ? watch.ended_ns
                                                          : end.device_ns;
        text += std::string("yora-sim: stage ") + stage_name(watch.stages[i].stage) + ": " + ms(to - from) + " from " +
                ms(from) + "\n";
    }
    char times[160];
    const double device_s = double(end.device_ns) / 1e9;
    std::snprintf(times, sizeof times, "yora-sim: device time %.3f s, wall time %.3f s, device/wall %.1f\n", device_s,
                  end.wall_s, end.wall_s > 0 ? device_s / end.wall_s : 0.0);
    text += times;
    if(!end.heap_stats.empty()) text += "yora-sim: " + end.heap_stats + "\n";
    return text;
}

const char* sim_run_exit_status_usage() {
    return "exit status: 0 updated and restarted, 1 halted, 2 crashed, 3 quiet, 4 time limit, 5 update failed,\n"
           "             6 restarted without a completed update, 7 power cut, 64 bad usage\n";
}
