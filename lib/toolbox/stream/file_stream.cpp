/*
 * Puts the stream operations on top of one storage File. Calls come in through the vtable,
 * as_file_stream turns the Stream back into its FileStream, and the File does the work; its
 * position is the stream's position, so no second one is kept. The in-place edit builds the new
 * content in a scratch file stream and copies it back. A stream has to be opened after
 * file_stream_alloc before it can carry data.
 */
#include "file_stream.h"

#include <stdlib.h>

#include "stream_i.h"
#include "yora_core.h"

namespace {

struct FileStream {
    // Must stay the first member: file_stream_alloc hands out the address of this field and
    // as_file_stream casts it back to the whole struct.
    Stream stream_base;
    Storage* storage;
    File* file;
};

void file_stream_free(Stream* stream);
bool file_stream_eof(Stream* stream);
void file_stream_clean(Stream* stream);
bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t file_stream_tell(Stream* stream);
size_t file_stream_size(Stream* stream);
size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t file_stream_read(Stream* stream, uint8_t* data, size_t size);
bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                                   const void* ctx);

// Filled by position, so the order must follow the fields of StreamVTable. The table's address
// also marks a stream as a file stream.
constexpr StreamVTable file_stream_vtable = {
    file_stream_free, file_stream_eof,   file_stream_clean, file_stream_seek,
    file_stream_tell, file_stream_size,  file_stream_write, file_stream_read,
    file_stream_delete_and_insert,
};

FileStream* as_file_stream(Stream* stream) {
    yora_check(stream);
    yora_check(stream->vtable == &file_stream_vtable);
    return reinterpret_cast<FileStream*>(stream);
}

void file_stream_free(Stream* stream) {
    FileStream* fs = as_file_stream(stream);
    storage_file_free(fs->file);
    free(fs);
}

bool file_stream_eof(Stream* stream) { return storage_file_eof(as_file_stream(stream)->file); }

// The cut is made at the current position, so the seek to 0 has to come first.
void file_stream_clean(Stream* stream) {
    FileStream* fs = as_file_stream(stream);
    storage_file_seek(fs->file, 0, true);
    storage_file_truncate(fs->file);
}

bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    FileStream* fs = as_file_stream(stream);
    // Signed 64-bit values let a sum fall below 0 or beyond the size without wrapping. With size
    // 100 and position 90, an offset of 20 gives 110 and clamps to 100; -95 gives -5 and clamps to
    // 0; both return false.
    const int64_t position = static_cast<int64_t>(storage_file_tell(fs->file));
    const int64_t size = static_cast<int64_t>(storage_file_size(fs->file));
    int64_t target = -1;
    switch (offset_type) {
    case StreamOffsetFromCurrent: target = position + offset; break;
    case StreamOffsetFromStart: target = offset; break;
    case StreamOffsetFromEnd: target = size + offset; break;
    }
    if (target < 0) {
        storage_file_seek(fs->file, 0, true);
        return false;
    }
    if (target > size) {
        storage_file_seek(fs->file, static_cast<uint32_t>(size), true);
        return false;
    }
    return storage_file_seek(fs->file, static_cast<uint32_t>(target), true);
}

size_t file_stream_tell(Stream* stream) {
    return static_cast<size_t>(storage_file_tell(as_file_stream(stream)->file));
}

size_t file_stream_size(Stream* stream) {
    return static_cast<size_t>(storage_file_size(as_file_stream(stream)->file));
}

size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(as_file_stream(stream)->file, data, size);
}

size_t file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(as_file_stream(stream)->file, data, size);
}

// Rebuilds the file through a scratch copy: head, inserted bytes, tail, then
// copies the result back and cuts the file after it.
bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                                   const void* ctx) {
    FileStream* fs = as_file_stream(stream);
    Stream* scratch = file_stream_alloc(fs->storage);
    YoraString* name = yora_string_alloc();
    YoraString* scratch_path = yora_string_alloc();
    bool result = false;

    storage_get_next_filename(fs->storage, "/ext", ".scratch", ".pad", name, 255);
    yora_string_printf(scratch_path, "/ext/%s.pad", yora_string_get_cstr(name));
    do {
        if (!file_stream_open(scratch, yora_string_get_cstr(scratch_path), FSAM_READ_WRITE,
                              FSOM_CREATE_NEW)) {
            break;
        }
        // Example: 10 bytes, position 4, delete_size 3, two bytes inserted. remaining is 6 and
        // tail 3, the scratch file gets 4 + 2 + 3 = 9 bytes, new_position is 6, and the cut drops
        // the old tenth byte.
        const size_t position = stream_tell(stream);
        const size_t remaining = stream_size(stream) - position;
        // Without this limit tail would wrap to a huge unsigned value.
        if (delete_size > remaining) {
            delete_size = remaining;
        }
        const size_t tail = remaining - delete_size;

        // Copying exactly position bytes brings the stream back to where it stood, which the
        // relative seek over the deleted bytes relies on.
        if (!stream_rewind(stream) || stream_copy(stream, scratch, position) != position) {
            break;
        }
        // A null write_cb makes this a pure deletion. The callback writes to the scratch stream,
        // so its failure leaves the file's content as it was.
        if (write_cb != nullptr && !write_cb(scratch, ctx)) {
            break;
        }
        // Has to be read before the tail is appended, while the scratch stream still stands just
        // after the inserted bytes.
        const size_t new_position = stream_tell(scratch);
        if (!stream_seek(stream, static_cast<int32_t>(delete_size), StreamOffsetFromCurrent) ||
            stream_copy(stream, scratch, tail) != tail) {
            break;
        }
        const size_t total = stream_size(scratch);
        if (!stream_rewind(stream) || !stream_rewind(scratch) ||
            stream_copy(scratch, stream, total) != total) {
            break;
        }
        storage_file_truncate(fs->file);
        result = stream_seek(stream, static_cast<int32_t>(new_position), StreamOffsetFromStart);
    } while (false);

    // The scratch stream releases its File before the path is removed.
    stream_free(scratch);
    storage_common_remove(fs->storage, yora_string_get_cstr(scratch_path));
    yora_string_free(scratch_path);
    yora_string_free(name);
    return result;
}

}  // namespace

Stream* file_stream_alloc(Storage* storage) {
    yora_check(storage);
    auto* fs = static_cast<FileStream*>(calloc(1, sizeof(FileStream)));
    fs->stream_base.vtable = &file_stream_vtable;
    fs->storage = storage;
    fs->file = storage_file_alloc(storage);
    return &fs->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    return storage_file_open(as_file_stream(stream)->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) { return storage_file_close(as_file_stream(stream)->file); }

FS_Error file_stream_get_error(Stream* stream) {
    return storage_file_get_error(as_file_stream(stream)->file);
}
