// FAT12/16/32 volumes made by mkfs.fat: what mtools writes we read, and what
// we write mtools reads back byte for byte with fsck.fat finding nothing.
#include "card_fixture.h"

namespace {

struct FatCase {
    const char* name;
    const char* mkfs;
    uint32_t sectors;
    const char* type;
    BYTE fs_type;
};

// The size divided by the -s value has to land in the range of the wanted type: 8192 / 4 gives at
// most 2048 clusters, below FAT12's limit of 4084, while 140000 / 1 and 600000 / 8 = 75000 stay
// above the 65524 that FAT16 can reach.
const FatCase kCases[] = {
    {"Fat12_2K", "mkfs.fat -F 12 -s 4", 8192, "1", FS_FAT12},
    {"Fat16_2K", "mkfs.fat -F 16 -s 4", 65536, "6", FS_FAT16},
    {"Fat16_512", "mkfs.fat -F 16 -s 1 -r 112", 40000, "6", FS_FAT16},
    {"Fat32_512", "mkfs.fat -F 32 -s 1", 140000, "c", FS_FAT32},
    {"Fat32_4K", "mkfs.fat -F 32 -s 8", 600000, "c", FS_FAT32},
};

// Keeps just the digits of mdir's summary line, so a total printed in groups, such as "1 234 567
// bytes free", becomes 1234567. With no such line the result is 0.
uint64_t mtools_free_bytes(const CardImage& img, int part) {
    std::string out;
    run_shell("mdir " + img.mtools(part) + " ::/ | grep 'bytes free'", &out);
    std::string digits;
    // The cast matters because isdigit takes values in the unsigned char range, and a plain char
    // may be negative.
    for (char c : out)
        if (isdigit((unsigned char)c)) digits += c;
    return strtoull(digits.c_str(), nullptr, 10);
}

class FatInterop : public ::testing::TestWithParam<FatCase> {
protected:
    void SetUp() override { REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "sfdisk", "mcopy", "mdir", "mlabel"); }
};

TEST_P(FatInterop, ReadsWhatMtoolsWrote) {
    const FatCase& c = GetParam();
    // The volume under test is the second partition, so it mounts as "1:", behind a small FAT12
    // one of 2048 sectors. For Fat12_2K the card has 2048 + 2048 + 8192 + 64 = 12352 sectors.
    CardImage img(2048 + 2048 + c.sectors + 64, {{2048, "mkfs.fat -F 12", "1"}, {c.sectors, c.mkfs, c.type}});
    Tree t = sample_tree();
    std::string host = temp_dir();
    write_host_tree(host, t);
    std::string out;
    // The cd lets the shell expand * to names relative to the tree's root, and -Q makes mcopy stop
    // at the first failure, so a partial copy shows in the exit status.
    ASSERT_EQ(run_shell("cd " + host + " && MTOOLS_NO_VFAT=0 mcopy -s -Q " + img.mtools(2) + " * ::/", &out), 0) << out;
    ASSERT_EQ(run_shell("mlabel " + img.mtools(2) + " ::MT_LABEL", &out), 0) << out;
    run_shell("rm -rf " + host);

    FATFS& fs0 = volume_area(0);
    FATFS& fs1 = volume_area(1);
    // The last argument 1 mounts at once, so a volume that FatFs does not accept fails here and
    // not at the first file access.
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    ASSERT_EQ(f_mount(&fs1, "1:", 1), FR_OK);
    EXPECT_EQ(fs0.fs_type, FS_FAT12);  // partition 1 is a volume of its own
    EXPECT_EQ(fs1.fs_type, c.fs_type);
    expect_layer_tree("1:/", t);
    // The vectors compare element by element, so order counts: capitals, then lower case, then the
    // names starting with multi-byte UTF-8. The volume label set above must not show up as a file.
    std::vector<std::string> want_root = {"A long file name with spaces.txt", "README.TXT", "Sub Dir/", "big.bin", "empty",
                                          "lower.txt", "many/", "Ünïcödé ñame €.txt", "Հայերեն.txt"};
    EXPECT_EQ(layer_list("1:/"), want_root);
    EXPECT_EQ(layer_list("1:/many").size(), 60u);

    // Names match whatever the case; short aliases reach the same file.
    std::vector<uint8_t> got;
    EXPECT_EQ(layer_read_file("1:/readme.txt", &got), FR_OK);
    EXPECT_EQ(layer_read_file("1:/SUB DIR/DEEPER/INNER.BIN", &got), FR_OK);
    EXPECT_TRUE(got == t["Sub Dir/deeper/inner.bin"]);
    FILINFO fi;
    ASSERT_EQ(f_stat("1:/A long file name with spaces.txt", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 1000u);
    // The path is joined into a string of its own before the call, so f_stat can refill fi without
    // disturbing the name it is looking up.
    EXPECT_EQ(f_stat((std::string("1:/") + fi.altname).c_str(), &fi), FR_OK) << fi.altname;

    char label[40];
    ASSERT_EQ(f_getlabel("1:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "MT_LABEL");
    DWORD nfree = 0;
    FATFS* pfs;
    ASSERT_EQ(f_getfree("1:", &nfree, &pfs), FR_OK);
    EXPECT_EQ(uint64_t(nfree) * pfs->csize * 512, mtools_free_bytes(img, 2));
}

TEST_P(FatInterop, WritesWhatMtoolsAndFsckAccept) {
    const FatCase& c = GetParam();
    CardImage img(2048 + c.sectors + 64, {{c.sectors, c.mkfs, c.type}});
    // Our drive "1:" is partition 2; this image has one, so map through "0:".
    Tree t = sample_tree();
    FATFS& fs = volume_area(0);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    // Neither f_mkdir nor opening a file creates missing parents, so this loop relies on the Tree
    // giving a directory before its contents. The trailing slash is cut off for f_mkdir.
    for (const auto& [p, data] : t) {
        if (p.back() == '/') ASSERT_EQ(f_mkdir(("0:/" + p.substr(0, p.size() - 1)).c_str()), FR_OK) << p;
        else ASSERT_EQ(layer_write_file("0:/" + p, data), FR_OK) << p;
    }
    // Changes in place: overwrite the middle, append, cut, grow by seeking, delete.
    FIL f;
    UINT bw;
    ASSERT_EQ(f_open(&f, "0:/big.bin", FA_READ | FA_WRITE), FR_OK);
    std::vector<uint8_t> patch = pattern_bytes(10000, 77);
    // 123457 is 241 * 512 + 65 and the patch ends at 133457, which is 260 * 512 + 337, so the
    // write starts and ends inside a sector and must preserve the bytes around it.
    ASSERT_EQ(f_lseek(&f, 123457), FR_OK);
    ASSERT_EQ(f_write(&f, patch.data(), (UINT)patch.size(), &bw), FR_OK);
    // std::copy does not grow the vector, so big.bin has to hold at least 133457 bytes.
    std::copy(patch.begin(), patch.end(), t["big.bin"].begin() + 123457);
    ASSERT_EQ(f_close(&f), FR_OK);

    ASSERT_EQ(f_open(&f, "0:/lower.txt", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    ASSERT_EQ(f_write(&f, "tail", 4, &bw), FR_OK);
    t["lower.txt"].insert(t["lower.txt"].end(), {'t', 'a', 'i', 'l'});
    ASSERT_EQ(f_close(&f), FR_OK);

    ASSERT_EQ(f_open(&f, "0:/many/file number 59.dat", FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 700), FR_OK);
    // f_truncate cuts at the current position, hence the seek to 700 first.
    ASSERT_EQ(f_truncate(&f), FR_OK);
    t["many/file number 59.dat"].resize(700);
    ASSERT_EQ(f_close(&f), FR_OK);

    ASSERT_EQ(f_open(&f, "0:/empty", FA_WRITE), FR_OK);
    // Seeking past the end of a file open for writing extends it, so the three bytes land at 9000
    // to 9002 and the size becomes 9003. The later write at 0 leaves that size alone.
    ASSERT_EQ(f_lseek(&f, 9000), FR_OK);
    ASSERT_EQ(f_write(&f, "end", 3, &bw), FR_OK);
    ASSERT_EQ(f_lseek(&f, 0), FR_OK);
    ASSERT_EQ(f_write(&f, "start", 5, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::vector<uint8_t> grown;
    ASSERT_EQ(layer_read_file("0:/empty", &grown), FR_OK);
    ASSERT_EQ(grown.size(), 9003u);
    EXPECT_EQ(std::string(grown.begin(), grown.begin() + 5), "start");
    EXPECT_EQ(std::string(grown.end() - 3, grown.end()), "end");
    t["empty"] = grown;  // the gap holds whatever the clusters held

    // Removes numbers 0, 3, up to 57, which is 20 of the 60 files, and leaves gaps between the
    // remaining ones. Number 59, cut to 700 bytes above, is not among them and is still compared
    // at the end.
    for (int i = 0; i < 60; i += 3) {
        std::string p = "many/file number " + std::to_string(i) + ".dat";
        ASSERT_EQ(f_unlink(("0:/" + p).c_str()), FR_OK);
        t.erase(p);
    }
    ASSERT_EQ(f_unlink("0:/Sub Dir"), FR_DENIED);  // not empty
    ASSERT_EQ(f_unlink("0:/Sub Dir/deeper/inner.bin"), FR_OK);
    ASSERT_EQ(f_unlink("0:/Sub Dir/deeper"), FR_OK);
    t.erase("Sub Dir/deeper/inner.bin");
    t.erase("Sub Dir/deeper/");
    ASSERT_EQ(f_setlabel("0:Yora Card"), FR_OK);
    char label[40];
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    // FAT labels are stored in upper case, so the name comes back changed.
    EXPECT_STREQ(label, "YORA CARD");
    DWORD nfree;
    FATFS* pfs;
    // Read after the last change, so it describes the same state that mdir counts further down.
    ASSERT_EQ(f_getfree("0:", &nfree, &pfs), FR_OK);

    std::string report;
    EXPECT_TRUE(img.fsck(1, "fsck.fat", &report)) << report;
    std::string host = temp_dir(), out;
    // The quotes keep the host shell from expanding the star, leaving it to mcopy to match inside
    // the image.
    ASSERT_EQ(run_shell("mcopy -s -n -Q " + img.mtools(1) + " '::/*' " + host + "/", &out), 0) << out;
    Tree back = read_host_tree(host);
    run_shell("rm -rf " + host);
    expect_same_tree(t, back);
    run_shell("mlabel -s " + img.mtools(1) + " ::", &out);
    EXPECT_NE(out.find("YORA CARD"), std::string::npos) << out;
    EXPECT_EQ(uint64_t(nfree) * pfs->csize * 512, mtools_free_bytes(img, 1));
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatInterop, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The FSInfo free count is a hint other systems may leave stale: a volume
// with room must take writes whatever it says, and the count we report is
// the one fsck.fat finds.
TEST(FatFsinfo, StaleFreeCountDoesNotRefuseWrites) {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "sfdisk");
    // A count of 0 claims a full volume, and 3 claims fewer clusters than the 20 the file needs.
    for (uint32_t stale : {0u, 3u}) {
        SCOPED_TRACE(stale);
        const uint32_t sectors = 140000;
        CardImage img(2048 + sectors, {{sectors, "mkfs.fat -F 32 -s 1", "c"}});
        ImageBytes b{img.path()};
        // Bytes 48 and 49 of the boot sector give the FSInfo sector relative to the volume. With 1
        // there and a partition at byte 1048576, the result is 1049088. The signature check that
        // follows stops a wrong offset from being patched.
        const uint64_t fsinfo = img.offset(1) + b.get16(img.offset(1) + 48) * 512ull;
        ASSERT_EQ(b.get32(fsinfo), 0x41615252u);
        b.put32(fsinfo + 488, stale);

        // The mount has to follow the patch, because FatFs picks up the FSInfo count while
        // mounting.
        ASSERT_EQ(f_mount(&volume_area(0), "0:", 1), FR_OK);
        const std::vector<uint8_t> data = pattern_bytes(20 * 512, 4);  // 20 clusters
        ASSERT_EQ(layer_write_file("0:/after.bin", data), FR_OK);
        std::vector<uint8_t> got;
        ASSERT_EQ(layer_read_file("0:/after.bin", &got), FR_OK);
        EXPECT_TRUE(got == data);
        DWORD nfree = 0;
        FATFS* pfs;
        ASSERT_EQ(f_getfree("0:", &nfree, &pfs), FR_OK);
        f_mount(nullptr, "0:", 0);

        std::string report;
        EXPECT_TRUE(img.fsck(1, "fsck.fat", &report)) << report;
        unsigned long used = 0, total = 0;
        size_t at = report.find(" files, ");
        ASSERT_NE(at, std::string::npos) << report;
        // Reads the closing line of fsck.fat's report: "2 files, 21/1000 clusters" would give used
        // 21 and total 1000, so 979 must be free.
        ASSERT_EQ(sscanf(report.c_str() + at, " files, %lu/%lu clusters", &used, &total), 2) << report;
        EXPECT_EQ(nfree, total - used);
    }
}

}  // namespace
