#include "fatfs.h"

#include "user_diskio.h"

namespace {
const DiskDriver* linked_driver = nullptr;
// The units in the order they were registered: the index is the drive number.
size_t registered_units[FF_VOLUMES];
unsigned registered_volumes = 0;

void write_drive_path(char* path, unsigned drive) {
    path[0] = static_cast<char>('0' + drive);
    path[1] = ':';
    path[2] = '/';
    path[3] = '\0';
}
}  // namespace

bool fatfs_init(char* path, size_t logical_unit_number) {
    linked_driver = &sd_fatfs_driver;
    // A service started again without a reset in between (the simulator, tests)
    // registers the same unit again: it keeps its drive.
    for(unsigned drive = 0; drive < registered_volumes; drive++) {
        if(registered_units[drive] == logical_unit_number) {
            write_drive_path(path, drive);
            return true;
        }
    }
    if(registered_volumes >= FF_VOLUMES) return false;
    registered_units[registered_volumes] = logical_unit_number;
    write_drive_path(path, registered_volumes);
    registered_volumes++;
    return true;
}

// The filesystem's disk interface. Only physical drive 0 exists.

extern "C" DSTATUS disk_initialize(BYTE pdrv) {
    if(pdrv != 0 || !linked_driver) return STA_NOINIT;
    return linked_driver->driver_initialize(pdrv);
}

extern "C" DSTATUS disk_status(BYTE pdrv) {
    if(pdrv != 0 || !linked_driver) return STA_NOINIT;
    return linked_driver->driver_status(pdrv);
}

extern "C" DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    if(pdrv != 0 || !linked_driver) return RES_NOTRDY;
    return linked_driver->driver_read(pdrv, buff, sector, count);
}

extern "C" DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    if(pdrv != 0 || !linked_driver) return RES_NOTRDY;
    return linked_driver->driver_write(pdrv, buff, sector, count);
}

extern "C" DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    if(pdrv != 0 || !linked_driver) return RES_NOTRDY;
    return linked_driver->driver_ioctl(pdrv, cmd, buff);
}
