// Fault switches of a simulated run, shared by the simulator's command line
// and updater-boot: each one sets a field of a model's own fault
// configuration (the flash, the card, the co-processor's bootloader), so a
// run's faults are the models' faults and nothing else.
#pragma once
#include <string>

#include "coprocessor_bootloader_model.h"
#include "flash_model.h"
#include "sdcard_model.h"
#include "sim_device.h"

struct SimFaultOptions {
    FlashModelFaults flash;           // --cut-at-flash-op, --flip-byte, --cut-seed
    SdCardFaults card;                // --cut-after-card-writes, --card-bad-after-writes, --card-write-protected
    CoprocessorFaults coprocessor;    // --coproc-silent, --coproc-garbage, --coproc-install-fails, --coproc-fault
    SimTimeNs cut_at_ns = 0;          // --cut-at-ns: the power goes at that device time
    SimTimeNs card_removed_at_ns = 0; // --card-removed-at-ns: the card leaves the slot then

    // Whether a switch asks for a power cut (the run then ends halted where it falls).
    bool cuts_power() const;
    // Whether any switch is set.
    bool any() const;
};

// Takes one option of a line: false when `arg` is none of these. `next` is
// the option's value (null when there is none); `used` is set when that value
// was taken; `error` is set when the option cannot be used.
bool sim_fault_option(const char* arg, const char* next, SimFaultOptions* options, bool* used, std::string* error);
// One line per switch, indented as the simulator's usage.
const char* sim_fault_usage();
