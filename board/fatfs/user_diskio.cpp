/*
 * Adapts the filesystem's disk calls to the SD host's block calls, turning any host error in a
 * transfer into RES_ERROR. The functions keep no state of their own and are reached through the
 * table at the end. Status and control requests ask the host afresh whether the card is alive, so
 * a lost card shows up at the next request.
 */
#include "user_diskio.h"

#include "yora_hal_sdmmc.h"

// The drive and unit numbers are not used: the card is the only disk.

static DSTATUS sd_driver_initialize(BYTE pdrv) {
    (void)pdrv;
    return 0;
}

static DSTATUS sd_driver_status(BYTE pdrv) {
    (void)pdrv;
    return yora_hal_sd_alive() ? 0 : STA_NOINIT;
}

static DRESULT sd_driver_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    (void)pdrv;
    YoraHalSdError error = yora_hal_sdmmc_read_blocks(buff, sector, count, SD_FATFS_TRANSFER_TIMEOUT_MS);
    return error == YoraHalSdErrorNone ? RES_OK : RES_ERROR;
}

static DRESULT sd_driver_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    (void)pdrv;
    YoraHalSdError error = yora_hal_sdmmc_write_blocks(buff, sector, count, SD_FATFS_TRANSFER_TIMEOUT_MS);
    return error == YoraHalSdErrorNone ? RES_OK : RES_ERROR;
}

static DRESULT sd_driver_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    (void)pdrv;
    if(!yora_hal_sd_alive()) return RES_NOTRDY;
    if(cmd == CTRL_SYNC) return RES_OK;  // every write has completed when it returns
    // Refusing other commands here leaves GET_BLOCK_SIZE as the only one that can reach the
    // switch's default case.
    if(cmd != GET_SECTOR_COUNT && cmd != GET_SECTOR_SIZE && cmd != GET_BLOCK_SIZE) return RES_PARERR;

    YoraHalSdInfo info;
    if(yora_hal_sdmmc_get_card_info(&info) != YoraHalSdErrorNone) return RES_NOTRDY;
    // The width written through buff depends on the command, so the caller's variable must have
    // the matching type.
    switch(cmd) {
    case GET_SECTOR_COUNT:
        *static_cast<LBA_t*>(buff) = info.logical_block_count;
        break;
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buff) = static_cast<WORD>(info.logical_block_size);
        break;
    default:
        *static_cast<DWORD*>(buff) = info.logical_block_size;
        break;
    }
    return RES_OK;
}

const DiskDriver sd_fatfs_driver = {
    sd_driver_initialize,
    sd_driver_status,
    sd_driver_read,
    sd_driver_write,
    sd_driver_ioctl,
};
