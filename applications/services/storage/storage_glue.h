// Per-storage bookkeeping: the list of open handles, the open-conflict rule,
// timestamps and the handle's backend object.
#pragma once
#include "storage_i.h"

#ifdef __cplusplus
extern "C" {
#endif

void storage_data_init(StorageData* storage);
const char* storage_data_status_text(StorageData* storage);
// Records "changed now" on the storage.
void storage_data_timestamp(StorageData* storage);
uint32_t storage_data_get_timestamp(StorageData* storage);

// The entry is matched by the handle itself, never by an id a stale or reused
// handle could still carry.
StorageFile* storage_file_find(StorageData* storage, File* file);
bool storage_has_file(const File* file, StorageData* storage);
// Adds an entry at the head of the list and tags the handle with it.
StorageFile* storage_push_storage_file(File* file, const char* path, uint8_t access_mode, StorageData* storage);
bool storage_pop_storage_file(File* file, StorageData* storage);
void* storage_get_storage_file_data(const File* file, StorageData* storage);
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);

// True when `path` may not be opened with `access_mode` (0: directory or
// removal) because of an entry already in the list. Any number of read-only
// opens coexist; anything else excludes every other open of the path.
// Paths are compared as the storage's backend resolves them
// (FS_Api.common.equivalent_path), so every spelling of one object counts.
bool storage_path_already_open(const char* path, uint8_t access_mode, StorageData* storage);

#ifdef __cplusplus
}
#endif
