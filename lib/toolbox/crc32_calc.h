// CRC-32 (reflected, polynomial 0xEDB88320, as zlib computes it) over memory
// and over whole open files. Results chain: pass the previous result (0 to
// start) to continue over more bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*FileCrcProgressCb)(uint8_t percent, void* context);

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

// CRC of an open file from offset 0 to its end. A failing read ends the
// loop and gives the CRC of what was read, which callers then find unequal
// to what they expect. progress_cb (may be null) gets a percentage after
// every whole 512 bytes.
uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context);

#ifdef __cplusplus
}
#endif
