// The storage service's object and per-storage state; shared by the service,
// its request processing and the backends.
#pragma once
#include "storage.h"
#include "storage_message.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct YoraMessageQueue YoraMessageQueue;

typedef enum {
    ST_BKP = 0,  // backup partition, "/bkp"
    ST_EXT = 1,  // data partition, "/ext"
    ST_MAX = 2,  // also: no storage
} StorageType;

typedef enum {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

// The service's entry for one open handle.
typedef struct StorageFile {
    File* file;
    void* file_data;    // the backend's object for the handle
    YoraString* path;   // full virtual path after alias expansion
    uint8_t access_mode;  // 0 for a directory
    uint8_t type;         // the FileType the handle was opened as
    struct StorageFile* next;
} StorageFile;

typedef struct StorageData StorageData;

// Backend operations. Paths are backend paths (prefix + storage-relative part).
// Handle operations leave their FS_Error in file->error_id and the raw code in
// file->internal_error_id.
typedef struct {
    struct {
        bool (*open)(StorageData* ctx, File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
        bool (*close)(StorageData* ctx, File* file);
        uint32_t (*read)(StorageData* ctx, File* file, void* buff, uint32_t bytes_to_read);
        uint32_t (*write)(StorageData* ctx, File* file, const void* buff, uint32_t bytes_to_write);
        bool (*seek)(StorageData* ctx, File* file, uint32_t offset, bool from_start);
        uint64_t (*tell)(StorageData* ctx, File* file);
        bool (*truncate)(StorageData* ctx, File* file);
        uint64_t (*size)(StorageData* ctx, File* file);
        bool (*sync)(StorageData* ctx, File* file);
        bool (*eof)(StorageData* ctx, File* file);
    } file;
    struct {
        bool (*open)(StorageData* ctx, File* file, const char* path);
        bool (*close)(StorageData* ctx, File* file);
        bool (*read)(StorageData* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
        bool (*rewind)(StorageData* ctx, File* file);
    } dir;
    struct {
        FS_Error (*stat)(StorageData* ctx, const char* path, FileInfo* fileinfo);
        FS_Error (*remove)(StorageData* ctx, const char* path);
        FS_Error (*mkdir)(StorageData* ctx, const char* path);
        FS_Error (*fs_info)(StorageData* ctx, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
        bool (*equivalent_path)(const char* path1, const char* path2);
    } common;
    struct {
        FS_Error (*mount)(StorageData* ctx);
        FS_Error (*unmount)(StorageData* ctx);
        FS_Error (*format)(StorageData* ctx);
        FS_Error (*info)(StorageData* ctx, SDInfo* info);
        const char* (*prefix)(StorageData* ctx);
    } storage;
} FS_Api;

struct StorageData {
    const FS_Api* fs_api;
    void* data;  // the backend's private state
    StorageStatus status;
    StorageFile* files;  // newest first
    uint32_t timestamp;  // RTC seconds of the last modifying operation
    bool read_only;
};

struct Storage {
    YoraMessageQueue* message_queue;
    YoraEventFlag* shutdown_gate;  // bit 0 set: requests are served
    StorageData storage[ST_MAX];
    YoraPubSub* pubsub;
    YoraString* path_aliased;
    YoraString* path_storage;
};

#ifdef __cplusplus
}
#endif
