/*
 * Serves the storage calls from two fixed tables in RAM, one of paths and one of open handles. An
 * open finds the entry by its path and ties the File to a handle slot through file_id; reads,
 * writes and seeks then go through that slot to the entry's bytes. Linked entries point at the
 * caller's data and refuse write access, while written ones own a heap buffer that grows with the
 * data. Both tables are global, so what one File writes is there for the next open of the same
 * path.
 */
#include "linked_storage.h"

#include <stdlib.h>
#include <string.h>

namespace {
constexpr int kFiles = 32;
constexpr int kHandles = 8;
constexpr size_t kPathLength = 96;

struct Entry {
    char path[kPathLength];
    const uint8_t* linked;   // read only when set
    uint8_t* written;
    size_t size, capacity;
    bool directory;
    bool used;
};
Entry g_files[kFiles];

// The position belongs to the handle, so two Files open on one path move independently, while
// bytes and size are shared through the entry.
struct Handle {
    Entry* entry;
    size_t position;
    bool writable;
    bool used;
};
Handle g_handles[kHandles];

// Matches the exact string only; a trailing slash would name another entry.
Entry* find(const char* path) {
    for(Entry& e : g_files)
        if(e.used && strcmp(e.path, path) == 0) return &e;
    return nullptr;
}

// Does not look for an existing entry, so callers run find first to keep paths unique. Null when
// the path and its terminator do not fit in 96 bytes or all 32 slots are taken.
Entry* add(const char* path) {
    if(strlen(path) >= kPathLength) return nullptr;
    for(Entry& e : g_files) {
        if(e.used) continue;
        e = Entry{};
        strcpy(e.path, path);
        e.used = true;
        return &e;
    }
    return nullptr;
}

Handle* handle_of(File* file) {
    return file && file->type == FileTypeOpenFile && file->file_id < kHandles && g_handles[file->file_id].used
               ? &g_handles[file->file_id]
               : nullptr;
}

// The false becomes 0 in the calls that return size_t, so read and write can return it as "no
// bytes".
bool fail(File* file, FS_Error error) {
    file->error_id = uint8_t(error);
    return false;
}

bool grow(Entry* e, size_t size) {
    if(size <= e->capacity) return true;
    // Doubles from 256 until the size fits: 1000 bytes get 1024.
    size_t capacity = e->capacity ? e->capacity : 256;
    while(capacity < size) capacity *= 2;
    uint8_t* bigger = static_cast<uint8_t*>(realloc(e->written, capacity));
    if(!bigger) return false;
    // A failed realloc leaves the old block valid, so pointer and capacity change only after
    // success.
    e->written = bigger;
    e->capacity = capacity;
    return true;
}
}  // namespace

Storage* linked_storage() { return reinterpret_cast<Storage*>(&g_files); }

void linked_storage_add(const char* path, const uint8_t* data, size_t size) {
    Entry* e = find(path);
    // A path already present is pointed at the new data and takes no second slot. The bytes are
    // not copied, so they must outlive the entry.
    if(!e) e = add(path);
    e->linked = data;
    e->size = size;
}

const uint8_t* linked_storage_contents(const char* path, size_t* size) {
    Entry* e = find(path);
    if(!e || e->directory) return nullptr;
    *size = e->size;
    // A file created but never written has no buffer yet; the non-null result still tells it from
    // a missing path.
    return e->linked ? e->linked : (e->written ? e->written : reinterpret_cast<const uint8_t*>(""));
}

bool linked_storage_is_directory(const char* path) {
    Entry* e = find(path);
    return e && e->directory;
}

void linked_storage_clear_written() {
    for(Entry& e : g_files) {
        // Linked bytes are not from the heap and must not be freed. Handles are left as they are,
        // so files open on written entries have to be closed before this.
        if(!e.used || e.linked) continue;
        free(e.written);
        e = Entry{};
    }
}

extern "C" {

File* storage_file_alloc(Storage* storage) {
    File* file = static_cast<File*>(calloc(1, sizeof(File)));
    file->storage = storage;
    return file;
}

void storage_file_free(File* file) {
    storage_file_close(file);
    free(file);
}

bool storage_file_open(File* file, const char* path, FS_AccessMode access, FS_OpenMode mode) {
    file->type = FileTypeOpenFile;   // a failed open still counts as open
    // One past the last slot: handle_of finds nothing until the open succeeds and stores a real
    // index.
    file->file_id = kHandles;
    file->error_id = FSE_OK;
    Entry* e = find(path);
    const bool create = mode & (FSOM_OPEN_ALWAYS | FSOM_OPEN_APPEND | FSOM_CREATE_NEW | FSOM_CREATE_ALWAYS);
    if(e && e->directory) return fail(file, FSE_INVALID_NAME);
    if(e && (mode & FSOM_CREATE_NEW)) return fail(file, FSE_EXIST);
    if(!e && !create) return fail(file, FSE_NOT_EXIST);
    if((access & FSAM_WRITE) && e && e->linked) return fail(file, FSE_DENIED);
    if(!e && !(e = add(path))) return fail(file, FSE_INTERNAL);
    if(mode & FSOM_CREATE_ALWAYS) e->size = 0;
    for(uint32_t i = 0; i < kHandles; i++) {
        if(g_handles[i].used) continue;
        g_handles[i] = Handle{e, (mode & FSOM_OPEN_APPEND) ? e->size : 0, (access & FSAM_WRITE) != 0, true};
        file->file_id = i;
        return true;
    }
    return fail(file, FSE_INTERNAL);
}

bool storage_file_close(File* file) {
    if(file->type == FileTypeClosed) return false;
    // Only the slot is given back; the entry and its contents stay for a later open.
    if(file->file_id < kHandles) g_handles[file->file_id].used = false;
    file->type = FileTypeClosed;
    return true;
}

bool storage_file_is_open(File* file) { return handle_of(file) != nullptr; }

size_t storage_file_read(File* file, void* buffer, size_t to_read) {
    Handle* h = handle_of(file);
    if(!h) return fail(file, FSE_INVALID_PARAMETER);
    const uint8_t* data = h->entry->linked ? h->entry->linked : h->entry->written;
    // At or past the end this gives 0 instead of letting the unsigned subtraction wrap. With size
    // 300 and position 256, a read of 512 returns 44.
    size_t n = h->position < h->entry->size ? h->entry->size - h->position : 0;
    if(n > to_read) n = to_read;
    if(n) memcpy(buffer, data + h->position, n);
    h->position += n;
    file->error_id = FSE_OK;
    return n;
}

size_t storage_file_write(File* file, const void* buffer, size_t to_write) {
    Handle* h = handle_of(file);
    if(!h || !h->writable) return fail(file, FSE_DENIED);
    // Room is made before anything is copied, so a failed growth changes neither contents nor
    // position.
    if(!grow(h->entry, h->position + to_write)) return fail(file, FSE_INTERNAL);
    memcpy(h->entry->written + h->position, buffer, to_write);
    h->position += to_write;
    if(h->position > h->entry->size) h->entry->size = h->position;
    file->error_id = FSE_OK;
    return to_write;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    Handle* h = handle_of(file);
    if(!h) return fail(file, FSE_INVALID_PARAMETER);
    size_t to = from_start ? offset : h->position + offset;
    // As on the card: a read-only file does not grow past its end.
    if(to > h->entry->size && !h->writable) to = h->entry->size;
    // A seek cut short at the end still reports success; tell gives the position really reached.
    h->position = to;
    file->error_id = FSE_OK;
    return true;
}

uint64_t storage_file_tell(File* file) {
    Handle* h = handle_of(file);
    return h ? h->position : 0;
}

uint64_t storage_file_size(File* file) {
    Handle* h = handle_of(file);
    return h ? h->entry->size : 0;
}

bool storage_file_eof(File* file) {
    Handle* h = handle_of(file);
    // A File without a handle counts as at its end, so a loop that reads until then stops.
    return !h || h->position >= h->entry->size;
}

bool storage_file_truncate(File* file) {
    Handle* h = handle_of(file);
    if(!h || !h->writable) return fail(file, FSE_DENIED);
    h->entry->size = h->position;
    return true;
}

FS_Error storage_file_get_error(File* file) { return FS_Error(file->error_id); }

FS_Error storage_common_remove(Storage*, const char* path) {
    Entry* e = find(path);
    if(!e) return FSE_NOT_EXIST;
    if(e->linked) return FSE_DENIED;
    // A handle keeps a pointer to its entry, and a cleared slot may go to another path, so an open
    // file is not removed.
    for(const Handle& h : g_handles)
        if(h.used && h.entry == e) return FSE_ALREADY_OPEN;
    free(e->written);
    *e = Entry{};
    return FSE_OK;
}

bool storage_simply_mkpath(Storage*, const char* path) {
    char part[kPathLength];
    size_t length = strlen(path);
    if(length >= kPathLength) return false;
    // Starting at 1 skips the leading slash, and going up to length lets the terminator close the
    // last part: "/ext/out" makes "/ext", then "/ext/out".
    for(size_t i = 1; i <= length; i++) {
        if(path[i] != '/' && path[i] != 0) continue;
        memcpy(part, path, i);
        part[i] = 0;
        Entry* e = find(part);
        // Directories already there are passed over; a file in the way fails the call, and parents
        // made before it remain.
        if(e && !e->directory) return false;
        if(!e) {
            e = add(part);
            if(!e) return false;
            e->directory = true;
        }
    }
    return true;
}

// Linked with the stream library; the readers never ask for a free name.
void storage_get_next_filename(Storage*, const char*, const char*, const char*, YoraString*, uint8_t) {}

}  // extern "C"
