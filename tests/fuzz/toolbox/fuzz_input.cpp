/*
 * Hands a decoder its input from memory in limited pieces and collects the output it gives back.
 */
#include "fuzz_input.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

int32_t FuzzSource::read(void* context, uint8_t* buffer, size_t size) {
    auto* source = static_cast<FuzzSource*>(context);
    // The smallest limit wins: size 4096, chunk 65 and 10 bytes left give 10, and the next call
    // gives 0.
    const size_t n = std::min({size, source->chunk, source->size - source->offset});
    if (n > 0) std::memcpy(buffer, source->data + source->offset, n);
    source->offset += n;
    return static_cast<int32_t>(n);
}

std::vector<uint8_t> fuzz_read_all(CompressStreamDecoder* decoder, size_t chunk, size_t cap, bool whole_reads,
                                   bool* clean_end) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(chunk);
    if (clean_end != nullptr) *clean_end = false;
    // The cap is tested between reads, so out can pass it: cap 131072 with chunk 2041 stops at
    // 132665 bytes.
    while (out.size() < cap) {
        const int32_t got = compress_stream_decoder_read(decoder, buffer.data(), chunk);
        if (got == 0 && clean_end != nullptr) *clean_end = true;
        if (got <= 0) break;
        // This must come before the insert, which would otherwise read past the end of buffer.
        if (static_cast<size_t>(got) > chunk || (whole_reads && static_cast<size_t>(got) != chunk)) std::abort();
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    return out;
}
