// f_mkfs on cards too big for an image file: a disk in memory that keeps
// only the sectors that are not all zeros, so a volume of 2^30 clusters costs
// what its structures hold. Whatever f_mkfs makes, the mount must take, and a
// file goes on and comes back.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "diskio.h"
#include "ff.h"

namespace {

struct SparseDisk {
    LBA_t sectors = 0;
    std::unordered_map<LBA_t, std::array<BYTE, 512>> data;
} g_disk;

struct HugeCase {
    const char* name;
    BYTE fmt;
    LBA_t sectors;  // of the partition
    DWORD au_size;
    FRESULT mkfs;   // FR_OK: the volume is made and must mount
};

const HugeCase kCases[] = {
    {"Exfat512GiBWith512ByteClusters", FM_EXFAT, 1u << 30, 512, FR_OK},  // 2^30 clusters
    {"Exfat1TiBWith1KClusters", FM_EXFAT, 1u << 31, 1024, FR_OK},
    {"ExfatAlmost2TiBWith512ByteClusters", FM_EXFAT, 0xFFFFFFFFu - 2048, 512, FR_MKFS_ABORTED},  // more clusters than we make
    {"Fat32_128GiBWith512ByteClusters", FM_FAT32, 1u << 28, 512, FR_OK},  // just under FAT32's cluster limit
    {"Fat32_131GiBWith512ByteClusters", FM_FAT32, 0x10500000, 512, FR_MKFS_ABORTED},  // past it
};

class HugeVolume : public ::testing::TestWithParam<HugeCase> {};

TEST_P(HugeVolume, WhatMkfsMakesMounts) {
    const HugeCase& c = GetParam();
    g_disk = SparseDisk{};
    g_disk.sectors = 2048 + c.sectors;
    alignas(4) BYTE work[512];
    const LBA_t table[4] = {c.sectors, 0, 0, 0};
    ASSERT_EQ(f_fdisk(0, table, work), FR_OK);
    MKFS_PARM opt = {c.fmt, 0, 0, 0, c.au_size};
    ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), c.mkfs);
    if (c.mkfs != FR_OK) return;
    static FATFS fs;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    EXPECT_EQ(fs.fs_type, c.fmt == FM_EXFAT ? FS_EXFAT : FS_FAT32);
    EXPECT_EQ(fs.csize * 512, c.au_size);
    EXPECT_GE((uint64_t)fs.fsize * 512 / 4, (uint64_t)fs.n_fatent) << "the FAT holds an entry for every cluster";

    FIL f;
    UINT n;
    const char text[] = "on a huge volume";
    ASSERT_EQ(f_open(&f, "0:/a.txt", FA_WRITE | FA_CREATE_NEW), FR_OK);
    ASSERT_EQ(f_write(&f, text, sizeof text, &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    char back[sizeof text] = {};
    ASSERT_EQ(f_open(&f, "0:/a.txt", FA_READ), FR_OK);
    ASSERT_EQ(f_read(&f, back, sizeof back, &n), FR_OK);
    EXPECT_EQ(n, sizeof text);
    EXPECT_STREQ(back, text);
    f_close(&f);
    f_mount(nullptr, "0:", 0);
}

INSTANTIATE_TEST_SUITE_P(Cards, HugeVolume, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

extern "C" DSTATUS disk_initialize(BYTE pdrv) { return pdrv == 0 ? 0 : STA_NOINIT; }
extern "C" DSTATUS disk_status(BYTE pdrv) { return pdrv == 0 ? 0 : STA_NOINIT; }

extern "C" DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    if (pdrv != 0 || (uint64_t)sector + count > g_disk.sectors) return RES_PARERR;
    for (UINT i = 0; i < count; i++, buff += 512) {
        auto it = g_disk.data.find(sector + i);
        if (it == g_disk.data.end()) memset(buff, 0, 512);
        else memcpy(buff, it->second.data(), 512);
    }
    return RES_OK;
}

extern "C" DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    static const BYTE zeros[512] = {};
    if (pdrv != 0 || (uint64_t)sector + count > g_disk.sectors) return RES_PARERR;
    for (UINT i = 0; i < count; i++, buff += 512) {
        if (memcmp(buff, zeros, 512) == 0) {
            g_disk.data.erase(sector + i);
        } else {
            memcpy(g_disk.data[sector + i].data(), buff, 512);
        }
    }
    return RES_OK;
}

extern "C" DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    if (pdrv != 0) return RES_NOTRDY;
    switch (cmd) {
    case CTRL_SYNC: return RES_OK;
    case GET_SECTOR_COUNT: *(LBA_t*)buff = g_disk.sectors; return RES_OK;
    case GET_SECTOR_SIZE: *(WORD*)buff = 512; return RES_OK;
    case GET_BLOCK_SIZE: *(DWORD*)buff = 1; return RES_OK;
    default: return RES_PARERR;
    }
}
