// The disk interface over an image file with pread/pwrite. Sectors past the
// end of the file fail: a truncated image reads as a disk error, and nothing
// is ever written outside it. An image we may not write is opened read-only
// and reported as a write-protected card.
#include "image_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "diskio.h"

namespace {

// A value of -1 means no image is open, and each disk call tests it before anything else in this
// state.
int g_fd = -1;
bool g_read_only = false;
uint64_t g_sectors = 0;
uint64_t g_written = 0;
ImageDiskFaults g_faults;

// True when the chosen bad sector lies anywhere in the transfer, so one bad sector fails the whole
// request. A negative fail_sector turns this off.
bool touches_fault(LBA_t sector, UINT count) {
    return g_faults.fail_sector >= 0 && (uint64_t)g_faults.fail_sector >= sector &&
           (uint64_t)g_faults.fail_sector < (uint64_t)sector + count;
}

// Refuses empty transfers, and adds in 64 bits so that the end of the range cannot wrap.
bool in_range(LBA_t sector, UINT count) { return count && (uint64_t)sector + count <= g_sectors; }

}  // namespace

// Closes the previous image first, so after a failure no image is open. A successful open also
// resets the write count and the faults, so faults have to be set after it.
bool image_disk_open(const char* path, std::string* error) {
    image_disk_close();
    int fd = ::open(path, O_RDWR);
    // Only a refusal for lack of write permission is tried again as read-only; a missing file
    // fails straight away.
    bool read_only = fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM);
    if (read_only) fd = ::open(path, O_RDONLY);
    if (fd < 0) {
        *error = std::string(path) + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 512) {
        *error = std::string(path) + ": image is empty or unreadable";
        ::close(fd);
        return false;
    }
    g_fd = fd;
    g_read_only = read_only;
    // A partial sector at the end is dropped: 1300 bytes make 2 sectors.
    g_sectors = (uint64_t)st.st_size / 512;
    g_written = 0;
    g_faults = ImageDiskFaults{};
    return true;
}

void image_disk_close() {
    if (g_fd >= 0) ::close(g_fd);
    g_fd = -1;
    g_sectors = 0;
}

void image_disk_set_faults(const ImageDiskFaults& faults) { g_faults = faults; }
uint64_t image_disk_sectors_written() { return g_written; }

// There is no hardware to start, so the current status is the whole answer.
extern "C" DSTATUS disk_initialize(BYTE pdrv) { return disk_status(pdrv); }

extern "C" DSTATUS disk_status(BYTE pdrv) {
    if (pdrv != 0 || g_fd < 0) return STA_NOINIT | STA_NODISK;
    return g_faults.write_protected || g_read_only ? STA_PROTECT : 0;
}

extern "C" DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    if (pdrv != 0 || g_fd < 0) return RES_NOTRDY;
    if (!in_range(sector, count) || touches_fault(sector, count)) return RES_ERROR;
    size_t len = (size_t)count * 512;
    // The sector is widened before the multiplication, so offsets past 4 GiB stay right. A short
    // read counts as an error.
    return pread(g_fd, buff, len, (off_t)sector * 512) == (ssize_t)len ? RES_OK : RES_ERROR;
}

extern "C" DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    if (pdrv != 0 || g_fd < 0) return RES_NOTRDY;
    // Tested before the range, so a protected image answers RES_WRPRT for any sector.
    if (g_faults.write_protected || g_read_only) return RES_WRPRT;
    if (!in_range(sector, count) || touches_fault(sector, count)) return RES_ERROR;
    size_t len = (size_t)count * 512;
    if (pwrite(g_fd, buff, len, (off_t)sector * 512) != (ssize_t)len) return RES_ERROR;
    // Counts sectors, and only those of writes that completed.
    g_written += count;
    return RES_OK;
}

// buff must point to the type the command stores: LBA_t for the sector count, WORD for the sector
// size, DWORD for the block size.
extern "C" DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    if (pdrv != 0 || g_fd < 0) return RES_NOTRDY;
    switch (cmd) {
    // Nothing is buffered in this layer, as each pwrite has already passed its data to the system.
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *(LBA_t*)buff = g_sectors > 0xFFFFFFFF ? 0xFFFFFFFF : (LBA_t)g_sectors;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *(WORD*)buff = 512;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *(DWORD*)buff = 1;
        return RES_OK;
    case CTRL_TRIM:
        return RES_OK;
    default:
        return RES_PARERR;
    }
}
