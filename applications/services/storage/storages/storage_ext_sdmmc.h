// The SD card backend: the filesystem on one of the card's two partitions,
// offered to the storage service through its operation table.
#pragma once
#include "../storage_i.h"
#include "ff.h"

#ifdef __cplusplus
extern "C" {
#endif

// What a filesystem result means to the storage's clients.
FS_Error storage_ext_parse_error(FRESULT result);

// Registers the volume for the storage; unit 0 is "/bkp" (partition 1), unit 1 "/ext" (partition 2).
void storage_ext_init(StorageData* storage, size_t logical_unit_number);
// Brings the card up: FSE_OK, or FSE_NOT_READY on any failure.
FS_Error storage_ext_init_bsp(void);
FS_Error storage_ext_mount(StorageData* storage);
FS_Error storage_ext_unmount(StorageData* storage);
// Size of the storage's partition in the card's partition table, in bytes.
FS_Error storage_ext_partition_size(StorageData* storage, uint64_t* size);
// Re-partitions the whole card: 256 MiB backup partition, the rest for data,
// both formatted exFAT, no label. Mount states are not changed. A card that
// leaves the data partition less than 1 MiB is refused (FSE_INVALID_PARAMETER)
// before anything is written.
FS_Error storage_ext_mk_partititons(void);

#ifdef __cplusplus
}
#endif
