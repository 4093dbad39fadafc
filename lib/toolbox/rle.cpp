/*
 * Expands run-length blocks one at a time, comparing each with the room left in the output and the
 * bytes left in the input before copying it.
 */
#include "rle.h"

#include <string.h>

#include "yora_core.h"

bool rle_decompress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len,
                    size_t blk_size, size_t* result_len) {
    yora_check(src);
    yora_check(dest);
    yora_check(result_len);
    yora_check(blk_size > 0);
    size_t in = 0;
    size_t out = 0;
    while (in < src_len) {
        const uint8_t control = src[in++];
        const size_t count = control & 0x7Fu;
        const size_t run = count * blk_size;
        if (out + run > dest_len) {
            // *result_len stays as the caller left it on failure.
            return false;
        }
        const bool literal = control & 0x80u;
        // With 2-byte elements a count of 3 writes 6 bytes either way, but takes 6 input bytes as
        // a literal and 2 as a repeat.
        const size_t needed = literal ? run : (count > 0 ? blk_size : 0);
        // in does not exceed src_len, so the difference cannot wrap.
        if (needed > src_len - in) {
            return false;
        }
        if (literal) {
            memcpy(dest + out, src + in, run);
        } else if (blk_size == 1) {
            memset(dest + out, src[in], count);
        } else {
            for (size_t i = 0; i < count; i++) {
                memcpy(dest + out + i * blk_size, src + in, blk_size);
            }
        }
        in += needed;
        out += run;
    }
    *result_len = out;
    return true;
}
