// Fuzz target: the input is a whole card image (MBR and all). Mount drive
// 0:, walk every directory, stat and read every file, then make a few
// changes. The disk is the input itself and refuses anything past its end,
// so a write outside the image shows up as a failed transfer, never a
// stray write.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diskio.h"
#include "ff.h"

namespace {

std::vector<uint8_t> g_disk;

bool in_disk(LBA_t sector, UINT count) { return count && ((uint64_t)sector + count) * 512 <= g_disk.size(); }

struct Budget {
    // Keeps a looped or huge tree from making one input slow: every entry is
    // looked up again from the root, so a full directory costs its square.
    int entries = 500;
    size_t bytes = 4 << 20;
};

void walk(const std::string& dir, int depth, Budget& b) {
    DIR d;
    if (f_opendir(&d, dir.c_str()) != FR_OK) return;
    FILINFO fi;
    while (b.entries-- > 0 && f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
        std::string p = dir + "/" + fi.fname;
        FILINFO st;
        f_stat(p.c_str(), &st);
        if (fi.fattrib & AM_DIR) {
            if (depth < 6) walk(p, depth + 1, b);
            continue;
        }
        FIL f;
        if (f_open(&f, p.c_str(), FA_READ) != FR_OK) continue;
        static uint8_t buf[8192];
        UINT br;
        while (b.bytes > 0 && f_read(&f, buf, sizeof buf, &br) == FR_OK && br) b.bytes -= br < b.bytes ? br : b.bytes;
        f_lseek(&f, f_size(&f) / 2);
        f_read(&f, buf, 100, &br);
        f_close(&f);
    }
    f_closedir(&d);
}

}  // namespace

extern "C" DSTATUS disk_initialize(BYTE pdrv) { return disk_status(pdrv); }
extern "C" DSTATUS disk_status(BYTE pdrv) { return pdrv == 0 && g_disk.size() >= 512 ? 0 : STA_NOINIT; }

extern "C" DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    if (pdrv != 0 || !in_disk(sector, count)) return RES_ERROR;
    memcpy(buff, g_disk.data() + (size_t)sector * 512, (size_t)count * 512);
    return RES_OK;
}

extern "C" DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    if (pdrv != 0 || !in_disk(sector, count)) return RES_ERROR;
    memcpy(g_disk.data() + (size_t)sector * 512, buff, (size_t)count * 512);
    return RES_OK;
}

extern "C" DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    if (pdrv != 0) return RES_PARERR;
    switch (cmd) {
    case CTRL_SYNC: return RES_OK;
    case GET_SECTOR_COUNT: *(LBA_t*)buff = (LBA_t)(g_disk.size() / 512); return RES_OK;
    case GET_SECTOR_SIZE: *(WORD*)buff = 512; return RES_OK;
    case GET_BLOCK_SIZE: *(DWORD*)buff = 1; return RES_OK;
    default: return RES_PARERR;
    }
}

// Inputs that mounted, for the replay's proof that the seeds reached the layer.
unsigned fatfs_fuzz_mounted = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (8u << 20)) return 0;
    g_disk.assign(data, data + size);
    g_disk.resize(size / 512 * 512);
    static FATFS fs;
    if (f_mount(&fs, "0:", 1) == FR_OK) {
        fatfs_fuzz_mounted++;
        Budget b;
        walk("0:", 0, b);
        DWORD nfree;
        FATFS* pfs;
        f_getfree("0:", &nfree, &pfs);
        char label[40];
        DWORD vsn;
        f_getlabel("0:", label, &vsn);
        // Changes on a damaged volume must stay inside it as well.
        FIL f;
        if (f_open(&f, "0:/fuzz written.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
            static const uint8_t text[3000] = {1};
            UINT bw;
            f_write(&f, text, sizeof text, &bw);
            f_lseek(&f, 1000);
            f_truncate(&f);
            f_close(&f);
        }
        f_mkdir("0:/fuzz dir");
        f_unlink("0:/fuzz written.txt");
        f_setlabel("0:FUZZ");
    }
    f_mount(nullptr, "0:", 0);
    return 0;
}
