// Storage API: the only way threads other than the storage service touch files.
// Every call packs a request, posts it to the service's queue and blocks until
// the service has carried it out, so none of these may be called from the
// storage service's own thread or from an interrupt.
//
// Virtual paths: "/ext" (data partition) and "/bkp" (backup partition, served
// read-only); "/data/..." and "/assets/..." are per-application aliases under
// /ext/apps_data/<appid> and /ext/apps_assets/<appid>.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "filesystem_api_defines.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STORAGE "storage"

typedef struct Storage Storage;
typedef struct YoraPubSub YoraPubSub;
typedef struct YoraString YoraString;

typedef enum {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

// One handle for one open file or directory. Allocated with storage_file_alloc;
// can be opened again after a close. A handle whose open failed still counts
// as open and must be closed or freed.
typedef struct {
    uint32_t file_id;           // the service's bookkeeping id; for logs only
    uint8_t type;               // FileType
    uint8_t error_id;           // FS_Error of the last operation on this handle
    int32_t internal_error_id;  // the filesystem's raw result of the last operation
    Storage* storage;
} File;

typedef enum {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

// Published on storage_get_pubsub() after every file or directory close.
typedef struct {
    uint8_t type;  // StorageEventType
} StorageEvent;

// What the card and the volume on a storage report (storage_sd_info).
typedef enum {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType;

typedef struct {
    uint8_t fs_type;  // SDFsType
    uint32_t kb_total;
    uint32_t kb_free;
    uint32_t cluster_size;  // sectors: exFAT's 32 MiB clusters are 65536
    uint16_t sector_size;   // bytes
    char label[34];
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

// ---- Handles ---------------------------------------------------------------

File* storage_file_alloc(Storage* storage);
// Closes the handle first when it is open.
void storage_file_free(File* file);

// Without FSOM_NONBLOCKING an open of a path held open elsewhere waits for
// some file or directory to be closed and tries again, without time limit.
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool storage_file_close(File* file);
// Transfers are cut into requests of at most 65535 bytes; a short count means
// end of file or an error (see storage_file_get_error).
size_t storage_file_read(File* file, void* buff, size_t to_read);
size_t storage_file_write(File* file, const void* buff, size_t to_write);
// from_start false: relative to the current position.
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
// Cuts the file at the current position.
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_sync(File* file);
bool storage_file_eof(File* file);

bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
// False with FSE_NOT_EXIST in the handle when no entries are left. `name`
// receives at most name_length bytes including the terminator.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_dir_rewind(File* file);

FS_Error storage_file_get_error(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);

// ---- Paths -----------------------------------------------------------------

// fileinfo may be null.
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
// A file or an empty directory; refused while anything holds the path open.
FS_Error storage_common_remove(Storage* storage, const char* path);
FS_Error storage_common_mkdir(Storage* storage, const char* path);
// RTC time (seconds) of the last change on the storage holding `path`.
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
// total_space and free_space may be null.
FS_Error storage_common_fs_info(
    Storage* storage,
    const char* fs_path,
    uint64_t* total_space,
    uint64_t* free_space,
    bool* is_read_only);
// Expands the /data and /assets aliases in place (creating the app's data directory).
void storage_common_resolve_path(Storage* storage, YoraString* path);
// check_subdir: whether path2 is path1 or lies inside it.
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2, bool check_subdir);

bool storage_file_exists(Storage* storage, const char* path);
// True when the directory exists afterwards.
bool storage_simply_mkdir(Storage* storage, const char* path);
// Creates the directory and every missing parent.
bool storage_simply_mkpath(Storage* storage, const char* path);
// A name (no directory, no extension) that is free in `dirname`: `filename`,
// else `filename` with the first free number appended while max_len allows.
void storage_get_next_filename(
    Storage* storage,
    const char* dirname,
    const char* filename,
    const char* fileextension,
    YoraString* nextfilename,
    uint8_t max_len);

// ---- Storage management ----------------------------------------------------

// `fs_path` names the storage ("/ext" or "/bkp").
FS_Error storage_sd_format(Storage* storage, const char* fs_path);
FS_Error storage_sd_mount(Storage* storage, const char* fs_path);
FS_Error storage_sd_unmount(Storage* storage, const char* fs_path);
FS_Error storage_sd_status(Storage* storage, const char* fs_path);
FS_Error storage_sd_info(Storage* storage, const char* fs_path, SDInfo* info);
// Re-partitions the whole card (256 MiB backup + the rest, both exFAT); path must be "/".
FS_Error storage_sd_make_partitions(Storage* storage, const char* path);
// Serving /bkp read-only is the default after start-up.
void storage_backup_set_read_only(Storage* storage, bool readonly);

// Synchronises every file open for writing; afterwards no request is served.
void storage_common_shutdown(Storage* storage);

YoraPubSub* storage_get_pubsub(Storage* storage);

const char* storage_error_get_desc(FS_Error error_id);

#ifdef __cplusplus
}
#endif
