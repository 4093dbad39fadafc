// Reads a byte buffer as a queue of bits, most significant bit of each byte first.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const uint8_t* buffer; // not owned
    size_t size_bytes;
    size_t size_bits;
    size_t byte_pos;       // index of the current byte
    size_t bit_pos;        // bits already taken from the current byte, 0..8
    size_t bit_pos_total;  // bits read so far
} BitQ;

void bit_queue_init(BitQ* q, const uint8_t* buffer, size_t size_bits);

// Up to `width` (at most 32) bits, right-aligned, first bit most significant.
// The end is tested between bytes only: the last read may take padding bits
// of the final byte, and at the end fewer bits than asked come back.
size_t bit_queue_read(BitQ* q, size_t width);

bool bit_queue_end(const BitQ* q);

#ifdef __cplusplus
}
#endif
