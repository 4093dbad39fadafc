// Serving one request: path to storage, aliases, the open-conflict and
// read-only rules, and the hand-over to the storage's backend.
#pragma once
#include "storage_i.h"

#ifdef __cplusplus
extern "C" {
#endif

// Serves the request and then releases its caller (bit 0 of msg->lock).
void storage_process_message(Storage* app, StorageMessage* message);

StorageType storage_get_type_by_path(const char* path);
FS_Error storage_process_common_fs_info(
    Storage* app,
    const char* path,
    uint64_t* total_space,
    uint64_t* free_space);

#ifdef __cplusplus
}
#endif
