/*
 * Keeps, for each storage, a linked list of its open handles and the time of its last change. An
 * entry ties a handle to its path, its access mode and the backend's object from push to pop. The
 * conflict check only reads the list, so it must run before the push, or the new entry would clash
 * with itself. Nothing here locks, so calls for one storage must not overlap.
 */
#include "storage_glue.h"

#include <stdlib.h>

#include "storage_clock.h"
#include "check.h"
#include "yora_string.h"

// Leaves fs_api and read_only untouched; whoever sets up the storage must fill them in.
void storage_data_init(StorageData* storage) {
    storage->data = nullptr;
    storage->status = StorageStatusNotReady;
    storage->files = nullptr;
    storage_data_timestamp(storage);
}

const char* storage_data_status_text(StorageData* storage) {
    switch(storage->status) {
    case StorageStatusOK:
        return "ok";
    case StorageStatusNotReady:
        return "not ready";
    case StorageStatusNotMounted:
        return "not mounted";
    case StorageStatusNoFS:
        return "no filesystem";
    case StorageStatusNotAccessible:
        return "not accessible";
    case StorageStatusErrorInternal:
        return "internal";
    }
    return "unknown";
}

void storage_data_timestamp(StorageData* storage) {
    storage->timestamp = storage_clock_timestamp();
}

uint32_t storage_data_get_timestamp(StorageData* storage) {
    return storage->timestamp;
}

StorageFile* storage_file_find(StorageData* storage, File* file) {
    for(StorageFile* entry = storage->files; entry; entry = entry->next) {
        if(entry->file == file) return entry;
    }
    return nullptr;
}

bool storage_has_file(const File* file, StorageData* storage) {
    return storage_file_find(storage, const_cast<File*>(file)) != nullptr;
}

StorageFile* storage_push_storage_file(File* file, const char* path, uint8_t access_mode, StorageData* storage) {
    auto* entry = static_cast<StorageFile*>(calloc(1, sizeof(StorageFile)));
    entry->file = file;
    entry->path = yora_string_alloc_set_str(path);
    entry->access_mode = access_mode;
    entry->type = file->type;
    entry->next = storage->files;
    storage->files = entry;
    file->file_id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry));
    return entry;
}

bool storage_pop_storage_file(File* file, StorageData* storage) {
    // link addresses the pointer that leads to the entry, so the head of the list is unlinked like
    // any other.
    for(StorageFile** link = &storage->files; *link; link = &(*link)->next) {
        StorageFile* entry = *link;
        if(entry->file != file) continue;
        *link = entry->next;
        yora_string_free(entry->path);
        // file_data is not released here. The backend must have let go of its object first,
        // because this entry's pointer to it is lost.
        free(entry);
        return true;
    }
    return false;
}

void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    StorageFile* entry = storage_file_find(storage, const_cast<File*>(file));
    // The handle must be in the list; storage_has_file tests that without stopping.
    yora_check(entry);
    return entry->file_data;
}

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile* entry = storage_file_find(storage, const_cast<File*>(file));
    yora_check(entry);
    entry->file_data = file_data;
}

bool storage_path_already_open(const char* path, uint8_t access_mode, StorageData* storage) {
    for(StorageFile* entry = storage->files; entry; entry = entry->next) {
        if(!storage->fs_api->common.equivalent_path(yora_string_get_cstr(entry->path), path)) continue;
        // Two reads pass, while a read against a held write is a conflict. Directories carry mode
        // 0, so they clash even with each other.
        if(entry->access_mode == FSAM_READ && access_mode == FSAM_READ) continue;
        return true;
    }
    return false;
}
