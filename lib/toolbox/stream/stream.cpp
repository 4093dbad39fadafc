/*
 * Dispatches the basic stream calls to the vtable after a null check, and builds searching, line
 * reading and copying on those calls alone, so they work with any implementation. The searches and
 * the line reader fetch blocks ahead and then seek back to the exact byte, so the stream must be
 * able to seek. Nothing is kept between calls except the stream's own position.
 */
#include "stream.h"

#include <stdlib.h>

#include <algorithm>

#include "stream_i.h"
#include "yora_core.h"

namespace {

constexpr size_t kSearchBlock = 32;
constexpr size_t kCopyBuffer = 512;

bool seek_forward_to_char(Stream* stream, char c) {
    const size_t start = stream_tell(stream);
    // Steps over the byte at the position, so that repeated searches move from one match to the
    // next.
    if (!stream_seek(stream, 1, StreamOffsetFromCurrent)) {
        stream_seek(stream, static_cast<int32_t>(start), StreamOffsetFromStart);
        return false;
    }
    uint8_t block[kSearchBlock];
    for (;;) {
        const size_t got = stream_read(stream, block, kSearchBlock);
        for (size_t i = 0; i < got; i++) {
            if (block[i] == static_cast<uint8_t>(c)) {
                // The read left the position got bytes past the start of the block: with got 32
                // and a match at i = 5, going back 27 lands on the match.
                stream_seek(stream, -static_cast<int32_t>(got - i), StreamOffsetFromCurrent);
                return true;
            }
        }
        // A short block means the end was reached; a stream that ends on a full block gives a read
        // of 0 next time.
        if (got < kSearchBlock) {
            stream_seek(stream, static_cast<int32_t>(start), StreamOffsetFromStart);
            return false;
        }
    }
}

bool seek_backward_to_char(Stream* stream, char c) {
    const size_t start = stream_tell(stream);
    if (start == 0) {
        return false;
    }
    // Start of the block last searched. From start 40 the blocks are bytes 8 to 39 and then 0 to
    // 7; the second is shorter than kSearchBlock, so nothing lies before it.
    size_t anchor = start;
    uint8_t block[kSearchBlock];
    for (;;) {
        const size_t len = std::min(anchor, kSearchBlock);
        anchor -= len;
        yora_check(stream_seek(stream, static_cast<int32_t>(anchor), StreamOffsetFromStart));
        const size_t got = stream_read(stream, block, len);
        // Scans from the high end for the match nearest to start; testing before the decrement
        // lets the unsigned index stop at 0.
        for (size_t i = got; i-- > 0;) {
            if (block[i] == static_cast<uint8_t>(c)) {
                yora_check(stream_seek(stream, static_cast<int32_t>(anchor + i), StreamOffsetFromStart));
                return true;
            }
        }
        if (len < kSearchBlock) {
            stream_seek(stream, static_cast<int32_t>(start), StreamOffsetFromStart);
            return false;
        }
    }
}

}  // namespace

void stream_free(Stream* stream) {
    yora_check(stream);
    stream->vtable->free(stream);
}

bool stream_eof(Stream* stream) {
    yora_check(stream);
    return stream->vtable->eof(stream);
}

void stream_clean(Stream* stream) {
    yora_check(stream);
    stream->vtable->clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    yora_check(stream);
    return stream->vtable->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    yora_check(stream);
    return stream->vtable->tell(stream);
}

size_t stream_size(Stream* stream) {
    yora_check(stream);
    return stream->vtable->size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    yora_check(stream);
    return stream->vtable->write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    yora_check(stream);
    return stream->vtable->read(stream, data, size);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                              const void* ctx) {
    yora_check(stream);
    return stream->vtable->delete_and_insert(stream, delete_size, write_callback, ctx);
}

bool stream_rewind(Stream* stream) {
    yora_check(stream);
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction) {
    yora_check(stream);
    return direction == StreamDirectionForward ? seek_forward_to_char(stream, c)
                                               : seek_backward_to_char(stream, c);
}

bool stream_read_line(Stream* stream, YoraString* str) {
    yora_check(stream);
    yora_check(str);
    yora_string_reset(str);
    uint8_t block[kSearchBlock];
    for (;;) {
        const size_t got = stream_read(stream, block, kSearchBlock);
        if (got == 0) {
            break;
        }
        for (size_t i = 0; i < got; i++) {
            if (block[i] == '\n') {
                // Gives back what was read beyond the newline. For "ab\ncd" got is 5 and i is 2,
                // so the seek is -2 and the next line starts at 'c'.
                stream_seek(stream, -static_cast<int32_t>(got - i - 1), StreamOffsetFromCurrent);
                yora_string_push_back(str, '\n');
                return true;
            }
            if (block[i] != '\r') {
                yora_string_push_back(str, static_cast<char>(block[i]));
            }
        }
    }
    return !yora_string_empty(str);
}

size_t stream_copy(Stream* from, Stream* to, size_t size) {
    yora_check(from);
    yora_check(to);
    auto* buffer = static_cast<uint8_t*>(malloc(kCopyBuffer));
    size_t copied = 0;
    while (copied < size) {
        // A copy of 1000 bytes runs as 512 and 488. If the source holds only 600, the second read
        // gives 88 and 600 is returned.
        const size_t chunk = std::min(kCopyBuffer, size - copied);
        const size_t got = stream_read(from, buffer, chunk);
        // A short last chunk still counts: what was read is written.
        const size_t written = got > 0 ? stream_write(to, buffer, got) : 0;
        copied += written;
        if (got < chunk || written < got) {
            break;
        }
    }
    free(buffer);
    return copied;
}
