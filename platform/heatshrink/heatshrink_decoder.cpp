#include "heatshrink_decoder.h"

#include <stdlib.h>
#include <string.h>

namespace {

// What the next bits of the stream mean.
enum class Phase : uint8_t {
    Tag,          // one bit: 1 literal, 0 back reference
    Literal,      // 8 bits
    RefIndex,     // window_sz2 bits: distance - 1
    RefCount,     // lookahead_sz2 bits: length - 1
    CopyRef,      // emitting a back reference (may span several polls)
};

}  // namespace

struct heatshrink_decoder {
    uint16_t input_capacity;
    uint16_t input_size;  // bytes held in input
    uint16_t input_index; // next byte to read from input
    uint8_t bit_index;    // bits already taken from input[input_index]
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    Phase phase;
    uint8_t field_bits;   // bits of the current field gathered so far
    uint16_t field_value; // the gathered bits, right-aligned
    uint16_t ref_distance;
    uint16_t ref_remaining;
    uint16_t window_head; // next write position in the window
    uint8_t* window;
    uint8_t* input;
};

namespace {

size_t window_size(const heatshrink_decoder* hsd) { return size_t{1} << hsd->window_sz2; }

// Gathers `width` bits into field_value. Returns false when the input ran
// out first; the bits taken so far stay in the field for the next poll.
bool gather_bits(heatshrink_decoder* hsd, uint8_t width) {
    while (hsd->field_bits < width) {
        if (hsd->input_index >= hsd->input_size) {
            return false;
        }
        const uint8_t byte = hsd->input[hsd->input_index];
        const uint8_t available = static_cast<uint8_t>(8 - hsd->bit_index);
        const uint8_t wanted = static_cast<uint8_t>(width - hsd->field_bits);
        const uint8_t take = available < wanted ? available : wanted;
        const uint8_t bits = static_cast<uint8_t>((byte >> (available - take)) & ((1u << take) - 1u));
        hsd->field_value = static_cast<uint16_t>((hsd->field_value << take) | bits);
        hsd->field_bits = static_cast<uint8_t>(hsd->field_bits + take);
        hsd->bit_index = static_cast<uint8_t>(hsd->bit_index + take);
        if (hsd->bit_index == 8) {
            hsd->bit_index = 0;
            hsd->input_index++;
        }
    }
    return true;
}

uint16_t take_field(heatshrink_decoder* hsd) {
    const uint16_t value = hsd->field_value;
    hsd->field_value = 0;
    hsd->field_bits = 0;
    return value;
}

void emit(heatshrink_decoder* hsd, uint8_t byte, uint8_t* out, size_t* produced) {
    out[(*produced)++] = byte;
    hsd->window[hsd->window_head] = byte;
    hsd->window_head = static_cast<uint16_t>((hsd->window_head + 1) & (window_size(hsd) - 1));
}

}  // namespace

heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2,
                                             uint8_t lookahead_sz2) {
    if (window_sz2 < HEATSHRINK_MIN_WINDOW_BITS || window_sz2 > HEATSHRINK_MAX_WINDOW_BITS ||
        lookahead_sz2 < HEATSHRINK_MIN_LOOKAHEAD_BITS || lookahead_sz2 >= window_sz2 ||
        input_buffer_size == 0) {
        return nullptr;
    }
    auto* hsd = static_cast<heatshrink_decoder*>(calloc(1, sizeof(heatshrink_decoder)));
    hsd->input_capacity = input_buffer_size;
    hsd->window_sz2 = window_sz2;
    hsd->lookahead_sz2 = lookahead_sz2;
    hsd->window = static_cast<uint8_t*>(malloc(size_t{1} << window_sz2));
    hsd->input = static_cast<uint8_t*>(malloc(input_buffer_size));
    heatshrink_decoder_reset(hsd);
    return hsd;
}

void heatshrink_decoder_free(heatshrink_decoder* hsd) {
    if (hsd == nullptr) {
        return;
    }
    free(hsd->window);
    free(hsd->input);
    free(hsd);
}

void heatshrink_decoder_reset(heatshrink_decoder* hsd) {
    if (hsd == nullptr) {
        return;
    }
    hsd->input_size = 0;
    hsd->input_index = 0;
    hsd->bit_index = 0;
    hsd->phase = Phase::Tag;
    hsd->field_bits = 0;
    hsd->field_value = 0;
    hsd->ref_distance = 0;
    hsd->ref_remaining = 0;
    hsd->window_head = 0;
    memset(hsd->window, 0, window_size(hsd));
}

HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size,
                                     size_t* input_size) {
    if (hsd == nullptr || in_buf == nullptr || input_size == nullptr) {
        return HSDR_SINK_ERROR_NULL;
    }
    // Reclaim the consumed front of the input area.
    if (hsd->input_index > 0) {
        const uint16_t kept = static_cast<uint16_t>(hsd->input_size - hsd->input_index);
        memmove(hsd->input, hsd->input + hsd->input_index, kept);
        hsd->input_size = kept;
        hsd->input_index = 0;
    }
    const size_t room = hsd->input_capacity - hsd->input_size;
    if (room == 0) {
        *input_size = 0;
        return HSDR_SINK_FULL;
    }
    const size_t taken = size < room ? size : room;
    memcpy(hsd->input + hsd->input_size, in_buf, taken);
    hsd->input_size = static_cast<uint16_t>(hsd->input_size + taken);
    *input_size = taken;
    return HSDR_SINK_OK;
}

HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size) {
    if (hsd == nullptr || out_buf == nullptr || output_size == nullptr) {
        return HSDR_POLL_ERROR_NULL;
    }
    size_t produced = 0;
    const size_t mask = window_size(hsd) - 1;
    for (;;) {
        switch (hsd->phase) {
        case Phase::Tag:
            // Stop here rather than mid-token so that a full output buffer
            // reports MORE only when a token is really waiting.
            if (produced == out_buf_size) {
                *output_size = produced;
                return hsd->input_index < hsd->input_size ? HSDR_POLL_MORE : HSDR_POLL_EMPTY;
            }
            if (!gather_bits(hsd, 1)) {
                *output_size = produced;
                return HSDR_POLL_EMPTY;
            }
            hsd->phase = take_field(hsd) ? Phase::Literal : Phase::RefIndex;
            break;
        case Phase::Literal:
            if (!gather_bits(hsd, 8)) {
                *output_size = produced;
                return HSDR_POLL_EMPTY;
            }
            emit(hsd, static_cast<uint8_t>(take_field(hsd)), out_buf, &produced);
            hsd->phase = Phase::Tag;
            break;
        case Phase::RefIndex:
            if (!gather_bits(hsd, hsd->window_sz2)) {
                *output_size = produced;
                return HSDR_POLL_EMPTY;
            }
            hsd->ref_distance = static_cast<uint16_t>(take_field(hsd) + 1u);
            hsd->phase = Phase::RefCount;
            break;
        case Phase::RefCount:
            if (!gather_bits(hsd, hsd->lookahead_sz2)) {
                *output_size = produced;
                return HSDR_POLL_EMPTY;
            }
            hsd->ref_remaining = static_cast<uint16_t>(take_field(hsd) + 1u);
            hsd->phase = Phase::CopyRef;
            break;
        case Phase::CopyRef:
            while (hsd->ref_remaining > 0 && produced < out_buf_size) {
                const uint8_t byte = hsd->window[(hsd->window_head - hsd->ref_distance) & mask];
                emit(hsd, byte, out_buf, &produced);
                hsd->ref_remaining--;
            }
            if (hsd->ref_remaining > 0) {
                *output_size = produced;
                return HSDR_POLL_MORE;
            }
            hsd->phase = Phase::Tag;
            break;
        default:
            *output_size = produced;
            return HSDR_POLL_ERROR_UNKNOWN;
        }
    }
}

HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd) {
    if (hsd == nullptr) {
        return HSDR_FINISH_ERROR_NULL;
    }
    if (hsd->phase == Phase::CopyRef) {
        return HSDR_FINISH_MORE;
    }
    // Whole bytes still unread hold tokens; a partial last byte is padding.
    const bool whole_bytes_left =
        hsd->input_size - hsd->input_index > (hsd->bit_index == 0 ? 0 : 1);
    return whole_bytes_left ? HSDR_FINISH_MORE : HSDR_FINISH_DONE;
}
