/*
 * Puts a cache in front of a file stream so that small reads and writes reach the file in larger
 * pieces. One cache serves both directions, and sync_pending tells which one its bytes belong to.
 * Reads and writes work through the cache, refilling or flushing it as needed; seeking, measuring
 * and editing account for the gap between the file position and the logical one. Close and sync
 * report a failed flush, while free does not.
 */
#include "buffered_file_stream.h"

#include <stdlib.h>

#include <algorithm>

#include "file_stream.h"
#include "stream_cache.h"
#include "stream_i.h"
#include "yora_core.h"

// Read mode (sync_pending false): the cache holds bytes read from the file,
// which is positioned just after them. Write mode (sync_pending true): the
// cache holds bytes to be written at the file position. Every change of mode
// first brings the file position to the logical position.

namespace {

struct BufferedFileStream {
    // Must stay the first member: as_buffered casts a Stream pointer straight to this struct.
    Stream stream_base;
    Stream* file_stream;
    StreamCache* cache;
    bool sync_pending;
};

void buffered_file_stream_free(Stream* stream);
bool buffered_file_stream_eof(Stream* stream);
void buffered_file_stream_clean(Stream* stream);
bool buffered_file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t buffered_file_stream_tell(Stream* stream);
size_t buffered_file_stream_size(Stream* stream);
size_t buffered_file_stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t buffered_file_stream_read(Stream* stream, uint8_t* data, size_t size);
bool buffered_file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                                            const void* ctx);

// Positional, so the order must follow the fields of StreamVTable.
constexpr StreamVTable buffered_file_stream_vtable = {
    buffered_file_stream_free,  buffered_file_stream_eof,   buffered_file_stream_clean,
    buffered_file_stream_seek,  buffered_file_stream_tell,  buffered_file_stream_size,
    buffered_file_stream_write, buffered_file_stream_read,  buffered_file_stream_delete_and_insert,
};

BufferedFileStream* as_buffered(Stream* stream) {
    yora_check(stream);
    yora_check(stream->vtable == &buffered_file_stream_vtable);
    return reinterpret_cast<BufferedFileStream*>(stream);
}

// Write mode -> neutral.
bool flush(BufferedFileStream* bs) {
    // Taken before the flush empties the cache. With 20 bytes cached and the position at 15, the
    // file moves 20 on and must go back 5.
    const size_t pending = stream_cache_size(bs->cache) - stream_cache_pos(bs->cache);
    bool ok = stream_cache_flush(bs->cache, bs->file_stream);
    if (ok && pending > 0) {
        ok = stream_seek(bs->file_stream, -static_cast<int32_t>(pending), StreamOffsetFromCurrent);
    }
    bs->sync_pending = false;
    return ok;
}

// Read mode -> neutral.
bool unread(BufferedFileStream* bs) {
    // With 50 bytes cached and 10 of them consumed, the file has to move back 40.
    const size_t size = stream_cache_size(bs->cache);
    const size_t pos = stream_cache_pos(bs->cache);
    bool ok = true;
    if (pos < size) {
        ok = stream_seek(bs->file_stream, -static_cast<int32_t>(size - pos), StreamOffsetFromCurrent);
    }
    stream_cache_drop(bs->cache);
    return ok;
}

bool to_neutral(BufferedFileStream* bs) { return bs->sync_pending ? flush(bs) : unread(bs); }

void buffered_file_stream_free(Stream* stream) {
    BufferedFileStream* bs = as_buffered(stream);
    // Must come before the file stream is released, as the flush writes to it.
    if (bs->sync_pending) {
        flush(bs);
    }
    stream_free(bs->file_stream);
    stream_cache_free(bs->cache);
    free(bs);
}

bool buffered_file_stream_eof(Stream* stream) {
    BufferedFileStream* bs = as_buffered(stream);
    if (bs->sync_pending) {
        // In write mode the file's own end does not account for cached bytes, so the logical
        // position and size are compared.
        return buffered_file_stream_tell(stream) >= buffered_file_stream_size(stream);
    }
    return stream_eof(bs->file_stream) && stream_cache_at_end(bs->cache);
}

void buffered_file_stream_clean(Stream* stream) {
    BufferedFileStream* bs = as_buffered(stream);
    // Cached writes are discarded rather than flushed, since the contents are being cleared
    // anyway.
    bs->sync_pending = false;
    stream_cache_drop(bs->cache);
    stream_clean(bs->file_stream);
}

bool buffered_file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    BufferedFileStream* bs = as_buffered(stream);
    if (offset_type == StreamOffsetFromCurrent) {
        // The cache absorbs what it can of the move; only the rest has to be made on the file.
        offset -= stream_cache_seek(bs->cache, offset);
        if (offset == 0) {
            return true;
        }
        if (offset < 0 && !bs->sync_pending) {
            // The file stands after the whole cache, not at its start. With bytes 100..149 cached,
            // position 110 and a seek of -30, the cache takes -10, leaving -20 - 50 = -70, and 150
            // - 70 = 80.
            offset -= static_cast<int32_t>(stream_cache_size(bs->cache));
        }
    }
    if (bs->sync_pending) {
        // A flush leaves the file at the logical position, so what remains of a relative offset
        // applies unchanged.
        if (!flush(bs)) {
            return false;
        }
    } else {
        stream_cache_drop(bs->cache);
    }
    return stream_seek(bs->file_stream, offset, offset_type);
}

size_t buffered_file_stream_tell(Stream* stream) {
    BufferedFileStream* bs = as_buffered(stream);
    const size_t file_pos = stream_tell(bs->file_stream) + stream_cache_pos(bs->cache);
    // Writing, a file at 100 with cache position 20 gives 120. Reading, a file at 150 with 50
    // cached and cache position 10 gives 110.
    return bs->sync_pending ? file_pos : file_pos - stream_cache_size(bs->cache);
}

size_t buffered_file_stream_size(Stream* stream) {
    BufferedFileStream* bs = as_buffered(stream);
    const size_t file_size = stream_size(bs->file_stream);
    if (!bs->sync_pending) {
        return file_size;
    }
    // Cached bytes may overwrite or extend: in a 100-byte file, 20 bytes cached at 90 give 110, at
    // 10 still 100.
    return std::max(file_size, stream_tell(bs->file_stream) + stream_cache_size(bs->cache));
}

size_t buffered_file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    BufferedFileStream* bs = as_buffered(stream);
    // Bytes read ahead must leave the cache before new data enters it, or they would be written
    // back along with it.
    if (!bs->sync_pending && !unread(bs)) {
        return 0;
    }
    size_t done = 0;
    while (done < size) {
        // Set again on each pass, because the flush below clears it.
        bs->sync_pending = true;
        const size_t cached = stream_cache_write(bs->cache, data + done, size - done);
        done += cached;
        if (done == size) {
            break;
        }
        // The cache is full with its position at its end.
        bs->sync_pending = false;
        if (!stream_cache_flush(bs->cache, bs->file_stream)) {
            // The failed flush dropped what this call had just cached: it
            // never reached the file, so it is not counted as written.
            done -= cached;
            break;
        }
    }
    return done;
}

size_t buffered_file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    BufferedFileStream* bs = as_buffered(stream);
    size_t remaining = size;
    for (;;) {
        // In write mode this can return cached bytes that are not in the file yet.
        remaining -= stream_cache_read(bs->cache, data + (size - remaining), remaining);
        if (remaining == 0) {
            break;
        }
        // Pending bytes must reach the file before the fill below reuses the cache.
        if (bs->sync_pending && !flush(bs)) {
            break;
        }
        if (stream_cache_fill(bs->cache, bs->file_stream) == 0) {
            break;
        }
    }
    return size - remaining;
}

bool buffered_file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                                            const void* ctx) {
    BufferedFileStream* bs = as_buffered(stream);
    // The edit works at the file position and changes what follows, so the cache must be empty and
    // the file at the logical position.
    if (!to_neutral(bs)) {
        return false;
    }
    return stream_delete_and_insert(bs->file_stream, delete_size, write_cb, ctx);
}

}  // namespace

Stream* buffered_file_stream_alloc(Storage* storage) {
    // Zeroed, so the stream starts in read mode.
    auto* bs = static_cast<BufferedFileStream*>(calloc(1, sizeof(BufferedFileStream)));
    bs->stream_base.vtable = &buffered_file_stream_vtable;
    bs->file_stream = file_stream_alloc(storage);
    bs->cache = stream_cache_alloc();
    return &bs->stream_base;
}

bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                               FS_OpenMode open_mode) {
    BufferedFileStream* bs = as_buffered(stream);
    return file_stream_open(bs->file_stream, path, access_mode, open_mode);
}

bool buffered_file_stream_close(Stream* stream) {
    BufferedFileStream* bs = as_buffered(stream);
    // On failure this returns with the file still open.
    if (!to_neutral(bs)) {
        return false;
    }
    return file_stream_close(bs->file_stream);
}

bool buffered_file_stream_sync(Stream* stream) {
    BufferedFileStream* bs = as_buffered(stream);
    // In read mode there is nothing to write, and the cached bytes stay usable.
    return bs->sync_pending ? flush(bs) : true;
}
