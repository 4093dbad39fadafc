// Writes the fuzz target's seed corpus: small card images (FAT12, FAT16,
// exFAT) with long names, nested directories and fragmented files, made by
// our own f_mkfs on an MBR whose one partition starts at sector 1.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ff.h"
#include "image_disk.h"

namespace {

// Builds the whole image in memory, zeroed, and returns true just when every byte was written and
// the close succeeded too.
bool write_mbr(const std::string& path, uint32_t sectors) {
    std::vector<uint8_t> img((size_t)sectors * 512, 0);
    // The MBR partition table starts at byte 446; this fills its first 16-byte entry and leaves
    // the rest zero.
    uint8_t* pe = img.data() + 446;
    pe[4] = 0x0C;
    uint32_t start = 1, size = sectors - 1;
    // The field lies at byte 454, not a multiple of four, hence memcpy. It copies host byte order,
    // and the MBR wants little-endian.
    memcpy(pe + 8, &start, 4);
    memcpy(pe + 12, &size, 4);
    img[510] = 0x55;
    img[511] = 0xAA;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(img.data(), 1, img.size(), f) == img.size();
    // The close comes first in the condition so that it also runs after a short write.
    return fclose(f) == 0 && ok;
}

// Needs a freshly formatted drive 0:. Once one step fails, ok short-circuits the later ones.
bool fill(bool fragment) {
    FATFS fs;
    if (f_mount(&fs, "0:", 1) != FR_OK) return false;
    bool ok = f_mkdir("0:/A directory with a long name") == FR_OK && f_mkdir("0:/A directory with a long name/deeper") == FR_OK;
    const char* files[] = {"0:/README.TXT", "0:/lower.txt", "0:/A directory with a long name/Ünïcödé.bin",
                           "0:/A directory with a long name/deeper/x"};
    uint8_t buf[1500];
    for (size_t i = 0; i < sizeof buf; i++) buf[i] = (uint8_t)(i * 7);
    for (const char* p : files) {
        FIL f;
        UINT bw;
        ok = ok && f_open(&f, p, FA_WRITE | FA_CREATE_ALWAYS) == FR_OK && f_write(&f, buf, sizeof buf, &bw) == FR_OK &&
             f_close(&f) == FR_OK;
    }
    if (fragment) {
        FIL a, b;
        UINT bw;
        ok = ok && f_open(&a, "0:/frag a", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK &&
             f_open(&b, "0:/frag b", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK;
        // Both files grow in turn, so their 512-byte clusters interleave: 600 bytes take two
        // clusters, and the next 600 reach 1200 and need a third, by then behind the other file's.
        for (int i = 0; ok && i < 4; i++) ok = f_write(&a, buf, 600, &bw) == FR_OK && f_write(&b, buf, 600, &bw) == FR_OK;
        ok = ok && f_close(&a) == FR_OK && f_close(&b) == FR_OK;
    }
    ok = ok && f_setlabel("0:SEED") == FR_OK;
    // FatFs keeps a pointer to the local fs, so it must be unregistered before returning.
    f_mount(nullptr, "0:", 0);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    struct Seed {
        const char* name;
        uint32_t sectors;
        BYTE fmt;
        // Cluster size in bytes. With one-sector clusters, 4400 sectors give more than the 4085
        // clusters where FAT16 begins; 300 stay FAT12.
        DWORD au;
    } seeds[] = {{"fat12.img", 300, FM_FAT, 512}, {"fat16.img", 4400, FM_FAT, 512}, {"exfat.img", 700, FM_EXFAT, 512}};
    for (const auto& s : seeds) {
        std::string path = std::string(argv[1]) + "/" + s.name, err;
        BYTE work[512];
        MKFS_PARM opt = {s.fmt, 1, 0, 32, s.au};
        if (!write_mbr(path, s.sectors) || !image_disk_open(path.c_str(), &err) || f_mkfs("0:", &opt, work, sizeof work) != FR_OK ||
            !fill(true)) {
            fprintf(stderr, "%s: could not build the seed %s\n", argv[0], path.c_str());
            return 1;
        }
        image_disk_close();
    }
    return 0;
}
