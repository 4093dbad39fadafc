// f_fdisk and f_mkfs judged by sfdisk, fsck.fat, fsck.exfat and mtools, all
// with the one-sector work buffer the storage backend passes.
#include "card_fixture.h"
#include "image_disk.h"

namespace {

// Cards are partitioned and formatted through FatFs, then mounted and mostly filled with a few
// files, and the resulting image is handed to outside tools. The order is fixed: the partition
// table comes first, because f_mkfs on "0:" or "1:" formats partition 1 or 2 of it, and f_mount
// can succeed only after that. One table of cases covers the formats and cluster sizes, and the
// other tests cover the automatic choice by size, a volume without a partition table, and the
// errors returned for requests that cannot be met.
TEST(Format, RepartitionGivesBackupAndDataExfatVolumes) {
    REQUIRE_TOOLS("sfdisk", "fsck.exfat");
    const uint32_t n = 0x80000 + 400000;
    CardImage img(n, {{1000, "", "c"}});  // an old layout to replace
    alignas(4) BYTE work[512];
    // The second entry asks for 400000 sectors, but 2048 lie ahead of the first partition, so
    // 924288 - 2048 - 524288 = 397952 remain and f_fdisk has to shorten it.
    const LBA_t table[4] = {0x80000, n - 0x80000, 0, 0};
    ASSERT_EQ(f_fdisk(0, table, work), FR_OK);
    MKFS_PARM exfat = {FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:/", &exfat, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mkfs("1:/", &exfat, work, sizeof work), FR_OK);

    auto parts = sfdisk_entries(img.path());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].start, 2048u);
    EXPECT_EQ(parts[0].size, 0x80000u);
    EXPECT_EQ(parts[1].start, 2048u + 0x80000);
    EXPECT_EQ(parts[1].size, n - 2048u - 0x80000);  // the second one ends with the card
    EXPECT_EQ(parts[0].type, "7");
    EXPECT_EQ(parts[1].type, "7");

    FATFS& fs0 = volume_area(0);
    FATFS& fs1 = volume_area(1);
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    ASSERT_EQ(f_mount(&fs1, "1:", 1), FR_OK);
    EXPECT_EQ(fs0.fs_type, FS_EXFAT);
    EXPECT_EQ(fs1.fs_type, FS_EXFAT);
    EXPECT_EQ(fs0.csize, 8);  // 4 KiB clusters on 256 MiB
    ASSERT_EQ(f_setlabel("1:Corvane SD"), FR_OK);
    ASSERT_EQ(layer_write_file("0:/backup.bin", pattern_bytes(70000, 1)), FR_OK);
    ASSERT_EQ(f_mkdir("1:/update"), FR_OK);
    ASSERT_EQ(layer_write_file("1:/update/data.bin", pattern_bytes(300000, 2)), FR_OK);
    DWORD nfree;
    FATFS* pfs;
    ASSERT_EQ(f_getfree("1:", &nfree, &pfs), FR_OK);
    // n_fatent is the number of clusters plus 2, so this says that some clusters are in use.
    EXPECT_LT(nfree, pfs->n_fatent - 2);

    std::string report;
    EXPECT_TRUE(img.fsck(1, "fsck.exfat", &report)) << report;
    EXPECT_TRUE(img.fsck(2, "fsck.exfat", &report)) << report;
    std::string out;
    // The sbin directories are often missing from an ordinary user's PATH, yet the file system
    // tools live there.
    run_shell("PATH=$PATH:/usr/sbin:/sbin tune.exfat -l " + img.extract(2), &out);
    EXPECT_NE(out.find("Corvane SD"), std::string::npos) << out;
}

// au_size is in bytes, with 0 leaving the choice to f_mkfs, whereas csize is the expected result
// in sectors: 131072 bytes correspond to 256.
struct MkfsCase {
    const char* name;
    BYTE fmt;
    DWORD au_size;
    uint32_t sectors;
    BYTE fs_type;
    DWORD csize;  // 0: not checked
    const char* part_type;
};

const MkfsCase kMkfsCases[] = {
    {"Any4MiBIsFat12", FM_ANY, 0, 8192, FS_FAT12, 0, "1"},
    {"Fat64MiBIsFat16", FM_FAT, 0, 131072, FS_FAT16, 4, "6"},
    {"Fat32On300MiB", FM_FAT32, 0, 614400, FS_FAT32, 8, "c"},
    {"Fat32With512ByteClusters", FM_FAT32, 512, 204800, FS_FAT32, 1, "c"},
    {"AnyPast2GiBIsFat32", FM_ANY, 0, 4200000, FS_FAT32, 8, "c"},
    {"Exfat256MiB", FM_EXFAT, 0, 524288, FS_EXFAT, 8, "7"},
    {"Exfat128KClusters", FM_EXFAT, 131072, 2097152, FS_EXFAT, 256, "7"},
    {"Exfat32MClusters", FM_EXFAT, 33554432, 2097152, FS_EXFAT, 65536, "7"},  // the largest there are
};

class Mkfs : public ::testing::TestWithParam<MkfsCase> {};

TEST_P(Mkfs, VolumePassesTheToolsAndHoldsFiles) {
    const MkfsCase& c = GetParam();
    bool exfat = c.fs_type == FS_EXFAT;
    if (exfat) REQUIRE_TOOLS("sfdisk", "fsck.exfat");
    else REQUIRE_TOOLS("sfdisk", "fsck.fat", "mcopy");
    // The partition starts out as type "c" in each case, so the later comparison with part_type
    // shows that f_mkfs set the type to suit the format it made.
    CardImage img(2048 + c.sectors, {{c.sectors, "", "c"}});
    BYTE work[512];
    MKFS_PARM opt = {c.fmt, 0, 0, 0, c.au_size};
    ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
    FATFS& fs = volume_area(0);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    EXPECT_EQ(fs.fs_type, c.fs_type);
    if (c.csize) EXPECT_EQ(fs.csize, c.csize);
    DWORD nfree;
    FATFS* pfs;
    ASSERT_EQ(f_getfree("0:", &nfree, &pfs), FR_OK);
    // The division rounds down, which matters with very large clusters: a volume of 31 clusters
    // would need more than 27 free.
    EXPECT_GT(nfree, (fs.n_fatent - 2) * 9 / 10);
    std::vector<uint8_t> data = pattern_bytes(123456, 3);
    ASSERT_EQ(f_mkdir("0:/a directory"), FR_OK);
    ASSERT_EQ(layer_write_file("0:/a directory/some file.bin", data), FR_OK);
    EXPECT_EQ(sfdisk_entries(img.path()).at(0).type, c.part_type);

    std::string report, out;
    EXPECT_TRUE(img.fsck(1, exfat ? "fsck.exfat" : "fsck.fat", &report)) << report;
    if (exfat && have_tools({"dump.exfat"}, &out)) {
        // dump.exfat takes the root's first three entries to be label, bitmap
        // and up-case table, as mkfs.exfat writes them.
        ASSERT_EQ(f_getfree("0:", &nfree, &pfs), FR_OK);
        run_shell("PATH=$PATH:/usr/sbin:/sbin dump.exfat " + img.extract(1), &out);
        EXPECT_NE(out.find("Volume entry type: \t\t\t0x83"), std::string::npos) << out;
        EXPECT_NE(out.find("Bitmap entry type: \t\t\t0x81"), std::string::npos) << out;
        EXPECT_NE(out.find("Upcase table entry type: \t\t0x82"), std::string::npos) << out;
        // nfree was read again after the files were written, since dump.exfat reports the volume
        // as it stands now and the first count is out of date.
        EXPECT_NE(out.find("Free Clusters: \t\t\t\t" + std::to_string(nfree) + "\n"), std::string::npos) << out;
    }
    // mtools handles FAT only, so the exFAT cases have no copy back to the host.
    if (!exfat) {
        std::string host = temp_dir();
        ASSERT_EQ(run_shell("mcopy -n " + img.mtools(1) + " '::/a directory/some file.bin' " + host + "/f", &out), 0) << out;
        EXPECT_TRUE(read_host_file(host + "/f") == data);
        run_shell("rm -rf " + host);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Mkfs, ::testing::ValuesIn(kMkfsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Which type "any" picks at the size boundaries (mount only: no image to check).
TEST(Format, AnyChoosesByCardSize) {
    // FAT16 tops out at 65524 clusters. With 64 sectors each, 4000000 sectors give at most 62500
    // clusters and fit, while 4194304 would give up to 65536 and do not.
    const struct {
        uint32_t sectors;
        BYTE fs_type;
        WORD csize;
    } cases[] = {
        {4194304, FS_FAT32, 8},     // 2 GiB: FAT16 would need 64 KiB clusters
        {4000000, FS_FAT16, 64},
        {68000000, FS_EXFAT, 256},  // past 32 GiB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sectors);
        std::string dir = temp_dir(), img = dir + "/card.img", err;
        // truncate makes a sparse file, so even the card past 32 GiB takes little space. The ull
        // carries the product in 64 bits, as 68000000 * 512 exceeds 32.
        ASSERT_EQ(run_shell("truncate -s " + std::to_string((2048ull + c.sectors) * 512) + " " + img), 0);
        ASSERT_TRUE(image_disk_open(img.c_str(), &err)) << err;
        BYTE work[512];
        const LBA_t table[4] = {c.sectors, 0, 0, 0};
        ASSERT_EQ(f_fdisk(0, table, work), FR_OK);
        // Passing no options gives f_mkfs its defaults: any type, with the cluster size picked to
        // match.
        ASSERT_EQ(f_mkfs("0:", nullptr, work, sizeof work), FR_OK);
        ASSERT_EQ(f_mount(&volume_area(0), "0:", 1), FR_OK);
        EXPECT_EQ(volume_area(0).fs_type, c.fs_type);
        EXPECT_EQ(volume_area(0).csize, c.csize);
        // The next round reuses the same FATFS area and disk, so both are released before the
        // image is deleted.
        f_mount(nullptr, "0:", 0);
        image_disk_close();
        run_shell("rm -rf " + dir);
    }
}

// FM_SFD puts the volume at sector 0 over the whole card, table and all: the
// standard tools read the bare image as one volume, while this system's
// volumes, which live on partitions 1 and 2, find none there.
TEST(Format, SfdVolumeCoversTheWholeCard) {
    REQUIRE_TOOLS("sfdisk", "fsck.fat", "mcopy", "mtype");
    const uint32_t n = 2048 + 100000;
    CardImage img(n, {{100000, "", "6"}});
    BYTE work[512];
    MKFS_PARM opt = {FM_FAT | FM_SFD, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
    EXPECT_EQ(f_mount(&volume_area(0), "0:", 1), FR_NO_FILESYSTEM);
    f_mount(nullptr, "0:", 0);
    image_disk_close();

    std::string out;
    EXPECT_EQ(run_shell("PATH=$PATH:/usr/sbin:/sbin fsck.fat -n " + img.path(), &out), 0) << out;
    ImageBytes b{img.path()};
    EXPECT_EQ(b.get32(28), 0u);  // no sectors hidden before it
    // 102048 sectors do not fit the 16-bit total at byte 19, so the count is in the 32-bit field
    // at byte 32.
    EXPECT_EQ(b.get32(32), n);
    std::string host = temp_dir();
    write_host_file(host + "/f", pattern_bytes(3000, 5));
    ASSERT_EQ(run_shell("mcopy -i " + img.path() + " " + host + "/f ::/f && mtype -i " + img.path() + " ::/f > " + host + "/g", &out), 0)
        << out;
    EXPECT_TRUE(read_host_file(host + "/g") == pattern_bytes(3000, 5));
    EXPECT_EQ(run_shell("PATH=$PATH:/usr/sbin:/sbin fsck.fat -n " + img.path(), &out), 0) << out;
    run_shell("rm -rf " + host);
}

TEST(Format, RefusalsAreReported) {
    CardImage img(4096, {{2000, "", "c"}});
    BYTE work[512];
    MKFS_PARM fat = {FM_FAT, 0, 0, 0, 0};
    // The work buffer has to hold at least one sector, and 256 bytes is half of one.
    EXPECT_EQ(f_mkfs("0:", &fat, work, 256), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(f_mkfs("1:", &fat, work, sizeof work), FR_MKFS_ABORTED);  // there is no partition 2
    // 1536 is a multiple of 512 but not a power of two, which a cluster size must be.
    MKFS_PARM odd = {FM_FAT, 0, 0, 0, 1536};
    EXPECT_EQ(f_mkfs("0:", &odd, work, sizeof work), FR_INVALID_PARAMETER);
    // Even with one-sector clusters, 2000 sectors stay far below the 65525 clusters FAT32 starts
    // at.
    MKFS_PARM fat32 = {FM_FAT32, 0, 0, 0, 0};
    EXPECT_EQ(f_mkfs("0:", &fat32, work, sizeof work), FR_MKFS_ABORTED);  // too small for FAT32
    ImageDiskFaults wp;
    wp.write_protected = true;
    // The options used from here on are acceptable in themselves, leaving write protection as the
    // reason to refuse.
    image_disk_set_faults(wp);
    EXPECT_EQ(f_mkfs("0:", &fat, work, sizeof work), FR_WRITE_PROTECTED);
    // f_fdisk takes values up to 100 as percentages, so this asks for two halves of the card.
    const LBA_t table[4] = {50, 50, 0, 0};
    EXPECT_EQ(f_fdisk(0, table, work), FR_WRITE_PROTECTED);
}

}  // namespace
