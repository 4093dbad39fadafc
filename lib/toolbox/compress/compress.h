// Turns a source of compressed bytes (heatshrink or gzip) into a sequential
// stream of decompressed bytes that can be read, skipped forward, rewound
// (reset, with the source rewound by the caller) and measured.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CompressTypeHeatshrink = 0,
    CompressTypeGzip = 1,
    CompressTypeMax = 2,
} CompressType;

typedef struct {
    uint16_t window_sz2;      // window size as a power of two (4..15)
    uint16_t lookahead_sz2;   // lookahead as a power of two (3..window - 1)
    uint16_t input_buffer_sz; // compressed bytes buffered at a time (at least 1)
} CompressConfigHeatshrink;

// Reads up to size compressed bytes; returns the count, 0 at the end of the
// source, negative on error.
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

// config points to a CompressConfigHeatshrink for heatshrink and is ignored
// for gzip. Returns null when the heatshrink parameters are outside the
// decoder's limits or zlib cannot start.
CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config,
                                                     CompressIoCallback read_cb, void* read_context);

void compress_stream_decoder_free(CompressStreamDecoder* decoder);

// Heatshrink delivers exactly data_out_size bytes or fails (-1); gzip may
// deliver fewer at the end of the data, and 0 once all was delivered and
// every member's trailer (CRC-32 and length) checked out: a gzip stream that
// ends anywhere else fails (-1) once what it held was delivered. Heatshrink
// data carries no check.
int32_t compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* data_out,
                                     size_t data_out_size);

// Forward only, to an absolute decompressed position; a position behind the
// current one is a fatal check (reset instead).
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);

size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder);

// Back to position 0 with empty buffers. The source is not touched: rewind it
// to the first compressed byte before reading again.
bool compress_stream_decoder_reset(CompressStreamDecoder* decoder);

#ifdef __cplusplus
}
#endif
