/*
 * Holds a block of bytes with one position shared by reading and writing. It does not record
 * whether the bytes were read ahead or are waiting to be written, so the caller must flush written
 * bytes before a fill replaces them. Reads, writes and seeks may do less than asked and return how
 * much they did.
 */
#include "stream_cache.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "yora_core.h"

struct StreamCache {
    uint8_t data[STREAM_CACHE_SIZE];
    size_t data_size;
    size_t position;
};

namespace {

// The subtractions in the read, write and seek functions depend on these limits and would wrap
// without them.
void check_invariant(const StreamCache* cache) {
    yora_assert(cache);
    yora_assert(cache->position <= cache->data_size);
    yora_assert(cache->data_size <= STREAM_CACHE_SIZE);
}

}  // namespace

StreamCache* stream_cache_alloc(void) {
    return static_cast<StreamCache*>(calloc(1, sizeof(StreamCache)));
}

void stream_cache_free(StreamCache* cache) {
    yora_assert(cache);
    free(cache);
}

void stream_cache_drop(StreamCache* cache) {
    check_invariant(cache);
    cache->data_size = 0;
    cache->position = 0;
}

bool stream_cache_at_end(StreamCache* cache) {
    check_invariant(cache);
    return cache->position == cache->data_size;
}

size_t stream_cache_size(StreamCache* cache) {
    check_invariant(cache);
    return cache->data_size;
}

size_t stream_cache_pos(StreamCache* cache) {
    check_invariant(cache);
    return cache->position;
}

size_t stream_cache_fill(StreamCache* cache, Stream* stream) {
    check_invariant(cache);
    cache->data_size = stream_read(stream, cache->data, STREAM_CACHE_SIZE);
    cache->position = 0;
    check_invariant(cache);
    return cache->data_size;
}

bool stream_cache_flush(StreamCache* cache, Stream* stream) {
    check_invariant(cache);
    // Writes from byte 0 whatever the position, so the stream must already stand where the first
    // held byte belongs.
    const size_t written = stream_write(stream, cache->data, cache->data_size);
    const bool all = written == cache->data_size;
    stream_cache_drop(cache);
    return all;
}

size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size) {
    check_invariant(cache);
    const size_t n = std::min(size, cache->data_size - cache->position);
    memcpy(data, cache->data + cache->position, n);
    cache->position += n;
    check_invariant(cache);
    return n;
}

size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size) {
    check_invariant(cache);
    const size_t n = std::min(size, STREAM_CACHE_SIZE - cache->position);
    memcpy(cache->data + cache->position, data, n);
    cache->position += n;
    // Overwriting held bytes keeps the size: with data_size 100, 20 bytes at position 10 leave
    // 100, at position 90 they make it 110.
    cache->data_size = std::max(cache->data_size, cache->position);
    check_invariant(cache);
    return n;
}

int32_t stream_cache_seek(StreamCache* cache, int32_t offset) {
    check_invariant(cache);
    // With position 30 and data_size 100 the move is limited to -30 through 70; an offset of 90
    // returns 70.
    const int32_t low = -static_cast<int32_t>(cache->position);
    const int32_t high = static_cast<int32_t>(cache->data_size - cache->position);
    const int32_t moved = std::clamp(offset, low, high);
    cache->position = static_cast<size_t>(static_cast<int32_t>(cache->position) + moved);
    check_invariant(cache);
    return moved;
}
