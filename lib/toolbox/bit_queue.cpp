/*
 * Hands out the bits of a caller-owned buffer in order: init sets the bounds, then each read moves
 * the position forward until the end test reports true.
 */
#include "bit_queue.h"

#include <string.h>

#include "yora_core.h"

void bit_queue_init(BitQ* q, const uint8_t* buffer, size_t size_bits) {
    yora_check(q);
    yora_check(buffer);
    memset(q, 0, sizeof(*q));
    q->buffer = buffer;
    q->size_bits = size_bits;
    q->size_bytes = size_bits / 8 + (size_bits % 8 ? 1 : 0);
}

size_t bit_queue_read(BitQ* q, size_t width) {
    yora_check(q);
    yora_check(width <= 32);
    uint64_t value = 0;
    size_t wanted = width;
    while (wanted > 0 && q->bit_pos_total < q->size_bits) {
        if (q->bit_pos == 8) {
            q->byte_pos++;
            q->bit_pos = 0;
        }
        const size_t available = 8 - q->bit_pos;
        const size_t n = available < wanted ? available : wanted;
        const uint8_t byte = q->buffer[q->byte_pos];
        // With byte 0xB4 (10110100), two bits already taken and n = 3, the shift is 3 and the mask
        // 7, which gives 110, or 6.
        value = (value << n) | ((byte >> (8 - q->bit_pos - n)) & ((1u << n) - 1u));
        q->bit_pos += n;
        q->bit_pos_total += n;
        wanted -= n;
    }
    return static_cast<size_t>(value);
}

bool bit_queue_end(const BitQ* q) {
    yora_check(q);
    return q->bit_pos_total >= q->size_bits;
}
