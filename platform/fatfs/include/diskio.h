// The disk interface the filesystem layer calls. Whoever links the layer
// provides these symbols: the storage side binds physical drive 0 to the SD
// card, the host test back end (host/image_disk.h) to an image file.
// Sectors are 512 bytes; `sector` counts from the start of the physical drive.
#pragma once
#include "ff.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef BYTE DSTATUS;
#define STA_NOINIT 0x01   // not initialised
#define STA_NODISK 0x02   // no medium
#define STA_PROTECT 0x04  // write protected

typedef enum {
    RES_OK = 0,
    RES_ERROR,    // a transfer failed (the layer reports FR_DISK_ERR)
    RES_WRPRT,
    RES_NOTRDY,
    RES_PARERR,   // unknown command or bad argument
} DRESULT;

// disk_ioctl commands.
#define CTRL_SYNC 0         // finish pending writes; buff unused
#define GET_SECTOR_COUNT 1  // buff: LBA_t
#define GET_SECTOR_SIZE 2   // buff: WORD
#define GET_BLOCK_SIZE 3    // buff: DWORD, erase block size in sectors (1 if unknown)
#define CTRL_TRIM 4         // buff: LBA_t[2], first and last sector no longer used

DSTATUS disk_initialize(BYTE pdrv);
DSTATUS disk_status(BYTE pdrv);
DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);

// Time stamp for new and changed entries: bits 31-25 year since 1980, 24-21
// month, 20-16 day, 15-11 hour, 10-5 minute, 4-0 seconds / 2. The layer
// provides a fixed stamp (the device keeps no calendar for files); a binding
// may not override it.
DWORD get_fattime(void);

#ifdef __cplusplus
}
#endif
