// The internal flash's contents kept in a host file between runs of the
// simulator: the whole main flash, byte for byte from the flash base, so a
// runner can look at what an update programmed and boot again on it.
#pragma once
#include <string>

struct FlashModel;

// Loads `path` (through symbolic links) into the model's main flash. A
// missing file leaves the flash erased and is created erased at once; an
// existing one is checked to be savable. Either way a path the run could not
// save to is found before the device starts. False with `error` set when the
// file cannot be read or written or its size is not the flash's.
bool sim_flash_file_load(FlashModel* model, const std::string& path, std::string* error);
// Writes the model's main flash to the file `path` resolves to (through a
// temporary file beside it, so an interrupted save never leaves half an image).
bool sim_flash_file_save(FlashModel* model, const std::string& path, std::string* error);
