// The fuzz input as a file under /ext of a host-directory storage, so the
// readers take it through the storage API as on the device.
#pragma once
#include <cstddef>
#include <cstdint>

#include "storage.h"

// Storage over a scratch directory made once per process.
Storage* fuzz_storage();
// Replaces /ext/<name> (folders made as needed) with the bytes; returns the /ext path.
const char* fuzz_put_file(const char* name, const uint8_t* data, size_t size);
// Keeps the log quiet and attaches a 4 MiB flash model for the page geometry.
void fuzz_init_runtime();
