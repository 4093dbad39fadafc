// The host files one run of the simulator keeps: the internal flash and the
// backup SRAM. They are loaded before the device starts and saved once when
// the run ends, however it ends: main returning after the scheduler stops, or
// the kernel ending the process before the scheduler runs.
#pragma once
#include <string>

struct FlashModel;

struct SimRunFiles {
    std::string flash_path;        // empty: an erased flash, not kept
    std::string backup_sram_path;  // empty: a blank backup SRAM, not kept
};

// Loads `files.flash_path` into `flash` and the backup SRAM from its file,
// then arms the save at process exit. A backup SRAM file that is missing or
// not of the memory's size leaves the memory blank, said on standard error.
// False with `error` set when the flash file cannot be used (nothing armed).
// `flash` must live until sim_run_files_save() has run.
bool sim_run_files_load(const SimRunFiles& files, FlashModel* flash, std::string* error);

// Saves both files now; later calls, and the one at exit, do nothing. A file
// that cannot be saved is reported on standard error.
void sim_run_files_save();
