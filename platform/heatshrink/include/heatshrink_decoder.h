// Streaming decoder for heatshrink-compressed data (LZSS with a 2^W byte
// window and back references of up to 2^L bytes, bits read MSB first).
//
// Usage: alloc with the parameters the encoder used, then alternate
// heatshrink_decoder_sink (hand over compressed bytes) and
// heatshrink_decoder_poll (take decoded bytes) until poll reports EMPTY and
// no input is left. The decoder never reads past what was sunk: a value whose
// bits straddle two sinks is assembled across them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Limits accepted by heatshrink_decoder_alloc.
#define HEATSHRINK_MIN_WINDOW_BITS 4
#define HEATSHRINK_MAX_WINDOW_BITS 15
#define HEATSHRINK_MIN_LOOKAHEAD_BITS 3

typedef enum {
    HSDR_SINK_OK,         // some or all input was taken (see input_size)
    HSDR_SINK_FULL,       // the input area is full: poll first
    HSDR_SINK_ERROR_NULL, // a null argument
} HSD_sink_res;

typedef enum {
    HSDR_POLL_EMPTY,         // all sunk input is used up: sink more
    HSDR_POLL_MORE,          // the output buffer is full and more output is ready
    HSDR_POLL_ERROR_NULL,    // a null argument
    HSDR_POLL_ERROR_UNKNOWN, // the decoder's state is broken
} HSD_poll_res;

typedef enum {
    HSDR_FINISH_DONE,       // nothing is left to decode or emit
    HSDR_FINISH_MORE,       // input or a back reference is still pending: poll
    HSDR_FINISH_ERROR_NULL, // a null argument
} HSD_finish_res;

typedef struct heatshrink_decoder heatshrink_decoder;

// Returns null when the parameters are outside the limits: window 4..15 bits,
// lookahead at least 3 bits and below the window, input buffer at least one
// byte. Allocates the window (2^window_sz2 bytes) and the input area from the
// system heap.
heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2,
                                             uint8_t lookahead_sz2);
void heatshrink_decoder_free(heatshrink_decoder* hsd);

// Back to the state right after alloc: no input held, window zeroed.
void heatshrink_decoder_reset(heatshrink_decoder* hsd);

// Copies as much of in_buf as fits into the input area; *input_size receives
// the count taken.
HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size,
                                     size_t* input_size);

// Decodes into out_buf; *output_size receives the count produced.
HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size);

// Tells whether anything remains once the source has ended. Trailing bits of
// the last byte that cannot form a whole token are padding, not pending data.
HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd);

#ifdef __cplusplus
}
#endif
