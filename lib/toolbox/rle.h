// Run-length decoding of animation image data. A stream of blocks, each led
// by a control byte: bit 7 set = a literal run of (control & 0x7F) elements
// copied as they stand; clear = one element repeated (control & 0x7F) times.
// An element is blk_size bytes.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// True with *result_len = bytes written. False when the output would pass
// dest_len or a block's data runs past the end of the input; the bytes
// already written stay.
bool rle_decompress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len,
                    size_t blk_size, size_t* result_len);

#ifdef __cplusplus
}
#endif
