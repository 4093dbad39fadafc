// The request records a client builds on its own stack and posts to the
// storage service. Safe because the client does not return before the
// service has set bit 0 of `lock`.
#pragma once
#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

// Lays out the message a storage request travels in. The command code decides which member of the
// SAData union holds the arguments and which member of SAReturn takes the answer;
// storage_process_message switches on that code alone. Neither union records which member is in
// use, so client and service must agree on the pairing. Answers too large for SAReturn go through
// pointers inside the argument record.
typedef struct YoraEventFlag YoraEventFlag;
typedef YoraEventFlag* YoraApiLock;
typedef void* YoraThreadId;

// The number is kept in one byte of StorageMessage, so no value may exceed 255. A code without a
// branch in storage_process_message writes no answer, though the client is still released.
typedef enum {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
    StorageCommandCommonShutdown = 28,
} StorageCommand;

typedef struct {
    File* file;
    const char* path;
    uint8_t access_mode;
    uint8_t open_mode;
    // Aliases such as "/data" resolve to the folder of this thread's application, not of the
    // thread serving the request.
    YoraThreadId thread_id;
} SADataFOpen;

typedef struct {
    File* file;
    void* buff;
    // Sixteen bits, as is the count returned: one request moves at most 65535 bytes, so a longer
    // transfer takes several.
    uint16_t bytes_to_read;
} SADataFRead;

typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    uint32_t offset;
    bool from_start;
} SADataFSeek;

typedef struct {
    File* file;
    const char* path;
    YoraThreadId thread_id;
} SADataDOpen;

typedef struct {
    File* file;
    FileInfo* fileinfo;
    char* name;
    uint16_t name_length;
} SADataDRead;

typedef struct {
    const char* path;
    // Written only when the path leads to a ready storage.
    uint32_t* timestamp;
    YoraThreadId thread_id;
} SADataCTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;
    YoraThreadId thread_id;
} SADataCStat;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    bool* is_read_only;
    YoraThreadId thread_id;
} SADataCFSInfo;

typedef struct {
    // Both input and output: the alias is replaced inside the client's own string.
    YoraString* path;
    YoraThreadId thread_id;
} SADataCResolvePath;

typedef struct {
    const char* path1;
    const char* path2;
    // True asks whether path2 is path1 or lies below it; false, whether both name the same object.
    bool check_subdir;
    YoraThreadId thread_id;
} SADataCEquivPath;

typedef struct {
    File* file;
} SADataFile;

typedef struct {
    const char* path;
    YoraThreadId thread_id;
} SADataPath;

typedef struct {
    const char* path;
    SDInfo* info;
    YoraThreadId thread_id;
} SAInfo;

typedef struct {
    bool readonly;
} SAReadOnly;

typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataFile file;
    SADataPath path;
    SAInfo sdinfo;
    SAReadOnly readonly;
} SAData;

// Resolving a path and shutdown leave this untouched.
typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

typedef struct {
    YoraApiLock lock;
    uint8_t command;  // StorageCommand
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

#ifdef __cplusplus
}
#endif
