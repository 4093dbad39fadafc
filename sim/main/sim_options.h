// Command line of the simulator.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim_fault_options.h"
#include "sim_kernel.h"
#include "sim_power.h"

enum class SimDisplayMode {
    Auto,      // the terminal view when standard output is a terminal
    Terminal,  // both displays drawn live on standard output
    None,
};

struct SimOptions {
    SimKernelClock clock = SimKernelClockVirtual;
    uint64_t time_limit_ms = 0;   // 0: none
    bool debugger = false;
    std::string backup_sram_path;  // empty: fresh backup SRAM, not kept
    std::string card_image_path;   // empty: no card in the slot
    std::string flash_path;        // empty: an erased internal flash, not kept
    std::string coproc_dir;        // empty: what the co-processor installs is not kept
    std::string coproc_pty;        // non-empty: USART2's far end is this terminal, not the model
    std::string snapshots_dir;     // empty: no PNG snapshots
    std::vector<int> snapshot_percents;  // ascending: an install snapshot when the overall percent reaches each
    SimDisplayMode display = SimDisplayMode::Auto;
    bool stay_on_failure = false;  // a failed update does not end the run: the time limit does
    SimPowerOptions power;
    SimFaultOptions faults;
};

// False with `error` set when the line cannot be used; `help` set for -h.
bool sim_options_parse(int argc, char** argv, SimOptions* options, std::string* error, bool* help);
const char* sim_options_usage();
