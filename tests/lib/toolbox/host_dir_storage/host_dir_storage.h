// The storage API served from a host directory, for toolbox tests that need
// files but not the storage service. "/ext/x" maps to <root>/x. Faults are
// set in the configuration: a card that fills up after `capacity` written
// bytes, and closes that fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "storage.h"

struct HostDirStorageConfig {
    std::string root;                  // host directory behind "/ext"
    uint64_t capacity = UINT64_MAX;    // bytes that writes may add in total
    bool fail_close_after_write = false; // a close of a written file reports failure
};

Storage* host_dir_storage_alloc(const HostDirStorageConfig& config);
void host_dir_storage_free(Storage* storage);
// Serves a new configuration; the written-byte count starts again at 0. No
// file may be open.
void host_dir_storage_configure(Storage* storage, const HostDirStorageConfig& config);

// What a power loss leaves: every open file is closed as it stands (nothing
// more reaches it) and every handle still allocated is released, since the
// device that held them is gone. For runs that end in a restart or a cut.
void host_dir_storage_power_off(Storage* storage);

// Bytes written through the storage so far.
uint64_t host_dir_storage_bytes_written(Storage* storage);
// Files open right now (each open must be closed).
int host_dir_storage_open_files(Storage* storage);
