// Host files the simulator keeps from one run to the next (the internal
// flash, the backup SRAM): found through symbolic links, so a link keeps
// pointing at the file it names; checked before the device starts; and
// replaced whole, so an interrupted save never leaves half a file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The file a chain of symbolic links ends at; `path` itself when it is no
// link. The end need not exist yet (a dangling link names the file to create).
std::string sim_host_file_resolve(const std::string& path);

// True when a save to `path` can succeed: a file can be made beside it (where
// the save writes first) and renamed over it. False with `error` saying why.
bool sim_host_file_check_savable(const std::string& path, std::string* error);

// Writes `size` bytes to a file beside the one `path` resolves to, then
// renames it over that file. False with `error` set; the old file is kept.
bool sim_host_file_save(const std::string& path, const uint8_t* bytes, size_t size, std::string* error);
