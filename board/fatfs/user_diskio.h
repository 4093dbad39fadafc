// The filesystem's disk interface for the SD card: physical drive 0 served by
// the SD/MMC host. The disk_* calls the filesystem makes go to the driver
// that fatfs_init linked.
#pragma once
#include "diskio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    DSTATUS (*driver_initialize)(BYTE pdrv);
    DSTATUS (*driver_status)(BYTE pdrv);
    DRESULT (*driver_read)(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*driver_write)(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*driver_ioctl)(BYTE pdrv, BYTE cmd, void* buff);
} DiskDriver;

// Transfers give the card 10 s before they count as failed.
#define SD_FATFS_TRANSFER_TIMEOUT_MS 10000

extern const DiskDriver sd_fatfs_driver;

#ifdef __cplusplus
}
#endif
