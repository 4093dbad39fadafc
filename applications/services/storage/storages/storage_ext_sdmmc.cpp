/*
 * Backs the storage service with FatFs: file, directory, path and volume requests arrive through
 * the fs_api table, become FatFs calls, and return their results as FS_Error. storage_ext_init has
 * to run first, because it allocates the SDData that the volume functions read back from the
 * StorageData and installs the table. An open file or directory owns a heap FatFs object, attached
 * to its handle at open and freed at close. Mounting, unmounting and formatting also update
 * storage->status. Partitioning acts on the whole card and needs no StorageData.
 */
#include "storage_ext_sdmmc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../storage_glue.h"
#include "storage_ext_path.h"
#include "diskio.h"
#include "fatfs.h"
#include "ff.h"
#include "check.h"
#include "log.h"
#include "yora_hal_sdmmc.h"

#define TAG "StorageExt"

// Several FatFs results share one client error: a missing file, a missing directory on the path
// and a card without a filesystem all read as FSE_NOT_EXIST. Results without a case of their own,
// such as a disk error, become FSE_INTERNAL.
FS_Error storage_ext_parse_error(FRESULT result) {
    switch(result) {
    case FR_OK:
        return FSE_OK;
    case FR_NOT_READY:
        return FSE_NOT_READY;
    case FR_NO_FILE:
    case FR_NO_PATH:
    case FR_NO_FILESYSTEM:
        return FSE_NOT_EXIST;
    case FR_INVALID_NAME:
        return FSE_INVALID_NAME;
    case FR_DENIED:
        return FSE_DENIED;
    case FR_EXIST:
        return FSE_EXIST;
    case FR_INVALID_OBJECT:
    case FR_INVALID_PARAMETER:
        return FSE_INVALID_PARAMETER;
    default:
        return FSE_INTERNAL;
    }
}

namespace {

constexpr const char* kVolumeLabel = "Corvane SD";
// 0x80000 sectors are 524288 * 512 = 268435456 bytes, which is 256 MiB.
constexpr LBA_t kBackupPartitionSectors = 0x80000;
constexpr LBA_t kPartitionAlignSectors = 2048;
// One sector is the least that f_mkfs and f_fdisk accept as a work area; a bigger buffer would
// only speed up formatting.
constexpr UINT kWorkBufferSize = 512;
constexpr uint32_t kSectorSize = 512;

// Per-volume state, reached through StorageData::data. FatFs keeps using the work area behind fs
// while the volume is mounted, so it must outlive the mount. The path array holds exactly three
// characters and the terminator.
struct SDData {
    FATFS* fs;
    char path[4];  // "0:/" or "1:/"
    uint8_t partition;  // 1-based entry in the card's partition table
};

SDData* sd_data(StorageData* storage) {
    return static_cast<SDData*>(storage->data);
}

// Records the outcome of a handle operation in the handle.
bool set_handle_result(File* file, FRESULT result) {
    // The raw FatFs code is kept beside the mapped one because the mapping loses detail:
    // FR_NO_FILE and FR_NO_PATH differ here but not in error_id.
    file->internal_error_id = result;
    file->error_id = storage_ext_parse_error(result);
    return file->error_id == FSE_OK;
}

// Valid only between open and close of a file handle. The cast is unchecked, so a directory handle
// must not be passed here; dir_object is its counterpart.
FIL* file_object(StorageData* storage, File* file) {
    return static_cast<FIL*>(storage_get_storage_file_data(file, storage));
}

DIR* dir_object(StorageData* storage, File* file) {
    return static_cast<DIR*>(storage_get_storage_file_data(file, storage));
}

// Only the directory attribute is passed on; read-only, hidden and other attributes are dropped.
void fill_file_info(FileInfo* fileinfo, const FILINFO& info) {
    fileinfo->size = info.fsize;
    fileinfo->flags = (info.fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
}

// ---- Files ----

bool storage_ext_file_open(
    StorageData* storage,
    File* file,
    const char* path,
    FS_AccessMode access_mode,
    FS_OpenMode open_mode) {
    // With no open flag set the mode stays FA_OPEN_EXISTING, which is zero, so opening a missing
    // file fails instead of creating it.
    BYTE mode = 0;
    if(access_mode & FSAM_READ) mode |= FA_READ;
    if(access_mode & FSAM_WRITE) mode |= FA_WRITE;
    if(open_mode & FSOM_OPEN_ALWAYS) mode |= FA_OPEN_ALWAYS;
    if(open_mode & FSOM_OPEN_APPEND) mode |= FA_OPEN_APPEND;
    if(open_mode & FSOM_CREATE_NEW) mode |= FA_CREATE_NEW;
    if(open_mode & FSOM_CREATE_ALWAYS) mode |= FA_CREATE_ALWAYS;

    // Zeroed so that the object has no filesystem pointer until f_open succeeds; f_close then
    // rejects it with FR_INVALID_OBJECT rather than following garbage.
    auto* fil = static_cast<FIL*>(calloc(1, sizeof(FIL)));
    // Attached before the open so that a failed open is still freed by the close.
    storage_set_storage_file_data(file, fil, storage);
    return set_handle_result(file, f_open(fil, path, mode));
}

bool storage_ext_file_close(StorageData* storage, File* file) {
    FIL* fil = file_object(storage, file);
    // The object is freed and the slot cleared whatever f_close returns, so the handle cannot be
    // used for a second try after a failed close.
    FRESULT result = f_close(fil);
    free(fil);
    storage_set_storage_file_data(file, nullptr, storage);
    return set_handle_result(file, result);
}

uint32_t storage_ext_file_read(StorageData* storage, File* file, void* buff, uint32_t bytes_to_read) {
    // Stays 0 if f_read gives up early. At the end of the file FatFs reports FR_OK with a short
    // count, so fewer bytes than asked for is not an error.
    UINT done = 0;
    set_handle_result(file, f_read(file_object(storage, file), buff, bytes_to_read, &done));
    return done;
}

uint32_t storage_ext_file_write(StorageData* storage, File* file, const void* buff, uint32_t bytes_to_write) {
    // A full volume ends f_write early with FR_OK. The caller must compare the returned count with
    // bytes_to_write, since error_id alone does not show it.
    UINT done = 0;
    set_handle_result(file, f_write(file_object(storage, file), buff, bytes_to_write, &done));
    return done;
}

bool storage_ext_file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    FIL* fil = file_object(storage, file);
    // The offset is unsigned, so a relative seek only moves forward: from position 100 an offset
    // of 20 leads to 120. Going back takes from_start with an absolute position.
    FSIZE_t position = from_start ? offset : static_cast<FSIZE_t>(f_tell(fil)) + offset;
    return set_handle_result(file, f_lseek(fil, position));
}

uint64_t storage_ext_file_tell(StorageData* storage, File* file) {
    // f_tell just reads a field of the open object without touching the card, so there is no
    // FRESULT to record.
    file->error_id = FSE_OK;
    return f_tell(file_object(storage, file));
}

bool storage_ext_file_truncate(StorageData* storage, File* file) {
    // The file is cut at the current position, so the caller seeks to the wanted length first.
    return set_handle_result(file, f_truncate(file_object(storage, file)));
}

uint64_t storage_ext_file_size(StorageData* storage, File* file) {
    file->error_id = FSE_OK;
    return f_size(file_object(storage, file));
}

bool storage_ext_file_sync(StorageData* storage, File* file) {
    // Writes cached data and the directory entry to the card while the file stays open, so that
    // what was written so far survives a loss of power.
    return set_handle_result(file, f_sync(file_object(storage, file)));
}

bool storage_ext_file_eof(StorageData* storage, File* file) {
    FIL* fil = file_object(storage, file);
    file->error_id = FSE_OK;
    file->internal_error_id = 0;
    return f_eof(fil) != 0;
}

// ---- Directories ----

bool storage_ext_dir_open(StorageData* storage, File* file, const char* path) {
    // Same order as for files: the zeroed object is attached before f_opendir, so the close also
    // frees it after a failed open.
    auto* dir = static_cast<DIR*>(calloc(1, sizeof(DIR)));
    storage_set_storage_file_data(file, dir, storage);
    return set_handle_result(file, f_opendir(dir, path));
}

bool storage_ext_dir_close(StorageData* storage, File* file) {
    DIR* dir = dir_object(storage, file);
    FRESULT result = f_closedir(dir);
    free(dir);
    storage_set_storage_file_data(file, nullptr, storage);
    return set_handle_result(file, result);
}

bool storage_ext_dir_read(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    // FILINFO holds a full long name; too big for the service's stack budget.
    auto* info = static_cast<FILINFO*>(calloc(1, sizeof(FILINFO)));
    set_handle_result(file, f_readdir(dir_object(storage, file), info));
    // Both outputs are filled even when the read failed; the zeroed FILINFO then yields size 0, no
    // flags and an empty name. A name longer than the buffer is truncated but still terminated.
    if(fileinfo) fill_file_info(fileinfo, *info);
    if(name && name_length > 0) snprintf(name, name_length, "%s", info->fname);
    // FatFs marks the end of a directory with FR_OK and an empty name. Turning that into
    // FSE_NOT_EXIST lets a caller loop until false, while internal_error_id stays FR_OK and tells
    // the end from a real failure.
    if(file->error_id == FSE_OK && info->fname[0] == '\0') file->error_id = FSE_NOT_EXIST;
    free(info);
    return file->error_id == FSE_OK;
}

bool storage_ext_dir_rewind(StorageData* storage, File* file) {
    // A null info pointer makes f_readdir rewind the directory instead of reading an entry.
    return set_handle_result(file, f_readdir(dir_object(storage, file), nullptr));
}

// ---- Paths ----

FS_Error storage_ext_common_stat(StorageData* storage, const char* path, FileInfo* fileinfo) {
    auto* info = static_cast<FILINFO*>(calloc(1, sizeof(FILINFO)));
    FRESULT result = f_stat(path, info);
    // On failure info is still all zeros, so the caller gets size 0 and no flags rather than stale
    // values.
    if(fileinfo) fill_file_info(fileinfo, *info);
    free(info);
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_common_remove(StorageData* storage, const char* path) {
    // f_unlink also removes directories, but only empty ones; a directory with contents gives
    // FR_DENIED and so FSE_DENIED.
    return storage_ext_parse_error(f_unlink(path));
}

FS_Error storage_ext_common_mkdir(StorageData* storage, const char* path) {
    return storage_ext_parse_error(f_mkdir(path));
}

FS_Error storage_ext_common_fs_info(
    StorageData* storage,
    const char* fs_path,
    uint64_t* total_space,
    uint64_t* free_space) {
    // The figures describe the whole volume, whatever fs_path is. On failure the outputs are left
    // untouched, and either pointer may be null.
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    FRESULT result = f_getfree(sd_data(storage)->path, &free_clusters, &fs);
    if(result == FR_OK) {
        uint32_t cluster_bytes = static_cast<uint32_t>(fs->csize) * kSectorSize;
        // FatFs numbers clusters from 2, so n_fatent is the cluster count plus 2. With n_fatent
        // 1002 and csize 64 the total is 1000 * 32768 = 32768000 bytes. The widening to 64 bits
        // comes before the multiplication, or volumes of 4 GiB and more would wrap.
        if(total_space) *total_space = static_cast<uint64_t>(fs->n_fatent - 2) * cluster_bytes;
        if(free_space) *free_space = static_cast<uint64_t>(free_clusters) * cluster_bytes;
    }
    return storage_ext_parse_error(result);
}

bool storage_ext_common_equivalent_path(const char* path1, const char* path2) {
    return storage_ext_path_same_object(path1, path2);
}

// ---- Storage ----

FS_Error storage_ext_mount_proxy(StorageData* storage) {
    return storage_ext_mount(storage);
}

FS_Error storage_ext_unmount_proxy(StorageData* storage) {
    return storage_ext_unmount(storage);
}

FS_Error sd_format_card(StorageData* storage) {
    SDData* sd = sd_data(storage);
    void* work = malloc(kWorkBufferSize);
    MKFS_PARM options = {FM_ANY, 0, 0, 0, 0};
    FRESULT result = f_mkfs(sd->path, &options, work, kWorkBufferSize);
    free(work);

    // From here the status records how far the format got: NotAccessible if f_mkfs failed, NoFS if
    // the label failed, NotMounted if the mount failed, and OK only after the last step.
    storage->status = StorageStatusNotAccessible;
    if(result != FR_OK) return storage_ext_parse_error(result);

    storage->status = StorageStatusNoFS;
    // The label call takes the drive as "n:"; a '/' would become part of the label.
    char label[4 + 16];
    snprintf(label, sizeof(label), "%c:%s", sd->path[0], kVolumeLabel);
    result = f_setlabel(label);
    if(result != FR_OK) return storage_ext_parse_error(result);

    storage->status = StorageStatusNotMounted;
    // Formatting invalidates what FatFs knew about the volume, so it is mounted again at once with
    // the same work area.
    result = f_mount(sd->fs, sd->path, 1);
    if(result != FR_OK) return storage_ext_parse_error(result);

    storage->status = StorageStatusOK;
    return FSE_OK;
}

FS_Error storage_ext_format(StorageData* storage) {
    return sd_format_card(storage);
}

FS_Error sd_card_info(StorageData* storage, SDInfo* info) {
    SDData* sd = sd_data(storage);
    memset(info, 0, sizeof(SDInfo));

    FRESULT result = f_getlabel(sd->path, info->label, nullptr);
    // The space figures are read only if the label could be; otherwise they stay zero from the
    // memset.
    if(result == FR_OK) {
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        result = f_getfree(sd->path, &free_clusters, &fs);
        if(result == FR_OK) {
            uint32_t total_sectors = (fs->n_fatent - 2) * fs->csize;
            uint32_t free_sectors = free_clusters * fs->csize;
            switch(fs->fs_type) {
            case FS_FAT12:
                info->fs_type = FST_FAT12;
                break;
            case FS_FAT16:
                info->fs_type = FST_FAT16;
                break;
            case FS_FAT32:
                info->fs_type = FST_FAT32;
                break;
            case FS_EXFAT:
                info->fs_type = FST_EXFAT;
                break;
            default:
                info->fs_type = FST_UNKNOWN;
                break;
            }
            // Two 512-byte sectors make one KB. Dividing first keeps the product within 32 bits
            // but rounds down to steps of 512 KB: 1000000 sectors give 976 * 512 = 499712.
            info->kb_total = total_sectors / 1024 * 512;
            info->kb_free = free_sectors / 1024 * 512;
            info->cluster_size = fs->csize;
            info->sector_size = kSectorSize;
        }
    }

    // The card's identity comes from the driver, not the filesystem, so it is filled in even for
    // an unreadable volume. A failure here leaves those fields zero and does not change the
    // returned result.
    YoraHalSdInfo card;
    if(yora_hal_sdmmc_get_card_info(&card) == YoraHalSdErrorNone) {
        info->manufacturer_id = card.manufacturer_id;
        memcpy(info->oem_id, card.oem_id, sizeof(info->oem_id));
        memcpy(info->product_name, card.product_name, sizeof(info->product_name));
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_info(StorageData* storage, SDInfo* info) {
    return sd_card_info(storage, info);
}

const char* storage_ext_prefix(StorageData* storage) {
    // Points into the SDData, so the caller must not free it.
    return sd_data(storage)->path;
}

// The entries are positional and must follow the order of FS_Api. Functions with equal signatures,
// such as tell and size, could be swapped without the compiler noticing.
const FS_Api fs_api = {
    {
        storage_ext_file_open,
        storage_ext_file_close,
        storage_ext_file_read,
        storage_ext_file_write,
        storage_ext_file_seek,
        storage_ext_file_tell,
        storage_ext_file_truncate,
        storage_ext_file_size,
        storage_ext_file_sync,
        storage_ext_file_eof,
    },
    {
        storage_ext_dir_open,
        storage_ext_dir_close,
        storage_ext_dir_read,
        storage_ext_dir_rewind,
    },
    {
        storage_ext_common_stat,
        storage_ext_common_remove,
        storage_ext_common_mkdir,
        storage_ext_common_fs_info,
        storage_ext_common_equivalent_path,
    },
    {
        storage_ext_mount_proxy,
        storage_ext_unmount_proxy,
        storage_ext_format,
        storage_ext_info,
        storage_ext_prefix,
    },
};

}  // namespace

void storage_ext_init(StorageData* storage, size_t logical_unit_number) {
    auto* sd = static_cast<SDData*>(calloc(1, sizeof(SDData)));
    sd->fs = static_cast<FATFS*>(calloc(1, sizeof(FATFS)));
    // Partition entries count from 1 and units from 0, so unit 1 uses entry 2.
    sd->partition = static_cast<uint8_t>(logical_unit_number + 1);
    storage->data = sd;
    storage->fs_api = &fs_api;
    yora_check(fatfs_init(sd->path, logical_unit_number));
}

FS_Error storage_ext_init_bsp(void) {
    return yora_hal_sdmmc_init_card() == YoraHalSdErrorNone ? FSE_OK : FSE_NOT_READY;
}

FS_Error storage_ext_mount(StorageData* storage) {
    SDData* sd = sd_data(storage);
    // Option 1 mounts immediately, so an absent or unformatted card fails here and not at the
    // first file access. On failure the status keeps its old value.
    FS_Error error = storage_ext_parse_error(f_mount(sd->fs, sd->path, 1));
    if(error == FSE_OK) storage->status = StorageStatusOK;
    return error;
}

FS_Error storage_ext_unmount(StorageData* storage) {
    SDData* sd = sd_data(storage);
    // A null work area unregisters the volume. The memory behind sd->fs is kept for the next
    // mount.
    FS_Error error = storage_ext_parse_error(f_mount(nullptr, sd->path, 0));
    if(error == FSE_OK) storage->status = StorageStatusNotReady;
    return error;
}

FS_Error storage_ext_partition_size(StorageData* storage, uint64_t* size) {
    auto* mbr = static_cast<uint8_t*>(malloc(kSectorSize));
    FS_Error error = FSE_INTERNAL;
    // Sector 0 counts as a partition table only with the signature 0x55 0xAA in its last two
    // bytes. Otherwise the result is FSE_INTERNAL and *size is not written.
    if(disk_read(0, mbr, 0, 1) == RES_OK && mbr[510] == 0x55 && mbr[511] == 0xAA) {
        // The table starts at byte 446 with 16 bytes per entry, so partition 2 begins at 462.
        // Bytes 12 to 15 of an entry hold its sector count in little-endian order: 00 00 08 00 is
        // 0x80000 sectors, or 256 MiB. An unused entry gives size 0 with FSE_OK.
        const uint8_t* entry = mbr + 446 + 16 * (sd_data(storage)->partition - 1);
        uint32_t sectors = static_cast<uint32_t>(entry[12]) | static_cast<uint32_t>(entry[13]) << 8 |
                           static_cast<uint32_t>(entry[14]) << 16 | static_cast<uint32_t>(entry[15]) << 24;
        *size = static_cast<uint64_t>(sectors) * kSectorSize;
        error = FSE_OK;
    }
    free(mbr);
    return error;
}

FS_Error storage_ext_mk_partititons(void) {
    LBA_t sector_count = 0;
    DRESULT disk_result = disk_ioctl(0, GET_SECTOR_COUNT, &sector_count);
    if(disk_result != RES_OK) {
        YORA_LOG_E(TAG, "disk_ioctl failed: %d", disk_result);
        return FSE_INTERNAL;
    }
    // The partitioner starts the first partition 1 MiB in and the next one on
    // a 1 MiB boundary after it; the data partition must get at least 1 MiB.
    // A smaller remainder would also reach the partitioner as a size of 100
    // or less, which it reads as a percentage of the card.
    if(sector_count < kBackupPartitionSectors + 2 * kPartitionAlignSectors) {
        YORA_LOG_E(TAG, "f_fdisk failed: %d", FR_INVALID_PARAMETER);
        return FSE_INVALID_PARAMETER;
    }
    // Sizes are in sectors, and the zero entries leave the remaining two table slots unused.
    const LBA_t partitions[4] = {kBackupPartitionSectors, sector_count - kBackupPartitionSectors, 0, 0};
    void* work = malloc(kWorkBufferSize);
    FS_Error error = FSE_OK;
    FRESULT result = f_fdisk(0, partitions, work);
    if(result != FR_OK) {
        YORA_LOG_E(TAG, "f_fdisk failed: %d", result);
        error = storage_ext_parse_error(result);
    }
    // Only exFAT is allowed here, so f_mkfs fails rather than picking a FAT type by size as FM_ANY
    // does in sd_format_card.
    const MKFS_PARM options = {FM_EXFAT, 0, 0, 0, 0};
    // Each format needs the new partition table and runs only if every step before it succeeded.
    // Nothing is rolled back: if the second format fails, the card is already repartitioned and
    // its first volume formatted.
    if(error == FSE_OK) {
        result = f_mkfs("0:/", &options, work, kWorkBufferSize);
        if(result != FR_OK) {
            YORA_LOG_E(TAG, "f_mkfs \"0:/\" failed: %d", result);
            error = storage_ext_parse_error(result);
        }
    }
    if(error == FSE_OK) {
        result = f_mkfs("1:/", &options, work, kWorkBufferSize);
        if(result != FR_OK) {
            YORA_LOG_E(TAG, "f_mkfs \"1:/\" failed: %d", result);
            error = storage_ext_parse_error(result);
        }
    }
    free(work);
    return error;
}
