// exFAT volumes made by mkfs.exfat: what we write passes fsck.exfat and
// reads back byte for byte through exfat-fuse, and what exfat-fuse writes we
// read. Files written in turns fragment, which moves them from contiguous
// (NoFatChain) runs to FAT chains.
#include <algorithm>
#include <functional>

#include "card_fixture.h"
#include "image_disk.h"

namespace {

struct ExfatCase {
    const char* name;
    const char* mkfs;
    uint32_t sectors;
};

const ExfatCase kCases[] = {
    {"Cluster4K", "mkfs.exfat -c 4K", 131072},
    {"Cluster32K", "mkfs.exfat -c 32K", 262144},
    {"Cluster512", "mkfs.exfat -c 512", 65536},
};

class ExfatInterop : public ::testing::TestWithParam<ExfatCase> {
protected:
    void SetUp() override { REQUIRE_TOOLS("mkfs.exfat", "fsck.exfat", "sfdisk"); }
};

TEST_P(ExfatInterop, WritesWhatFsckAndFuseAccept) {
    const ExfatCase& c = GetParam();
    CardImage img(2048 + c.sectors + 64, {{c.sectors, c.mkfs, "7"}});
    FATFS& fs = volume_area(0);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    ASSERT_EQ(fs.fs_type, FS_EXFAT);
    Tree t = sample_tree();
    for (const auto& [p, data] : t) {
        if (p.back() == '/') ASSERT_EQ(f_mkdir(("0:/" + p.substr(0, p.size() - 1)).c_str()), FR_OK) << p;
        else ASSERT_EQ(layer_write_file("0:/" + p, data), FR_OK) << p;
    }
    // Two files growing in turns cannot both stay contiguous.
    FIL a, b;
    ASSERT_EQ(f_open(&a, "0:/Sub Dir/turn a.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
    ASSERT_EQ(f_open(&b, "0:/Sub Dir/turn b.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
    std::vector<uint8_t> da, db;
    for (int i = 0; i < 12; i++) {
        std::vector<uint8_t> pa = pattern_bytes(fs.csize * 512 + 100, 500 + i), pb = pattern_bytes(fs.csize * 512 - 7, 600 + i);
        UINT bw;
        ASSERT_EQ(f_write(&a, pa.data(), (UINT)pa.size(), &bw), FR_OK);
        ASSERT_EQ(f_write(&b, pb.data(), (UINT)pb.size(), &bw), FR_OK);
        da.insert(da.end(), pa.begin(), pa.end());
        db.insert(db.end(), pb.begin(), pb.end());
    }
    ASSERT_EQ(f_close(&a), FR_OK);
    ASSERT_EQ(f_close(&b), FR_OK);
    t["Sub Dir/turn a.bin"] = da;
    t["Sub Dir/turn b.bin"] = db;

    FIL f;
    UINT bw;
    ASSERT_EQ(f_open(&f, "0:/big.bin", FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 100000), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_lseek(&f, 150000), FR_OK);  // grow past the end again
    ASSERT_EQ(f_write(&f, "z", 1, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::vector<uint8_t> big;
    ASSERT_EQ(layer_read_file("0:/big.bin", &big), FR_OK);
    ASSERT_EQ(big.size(), 150001u);
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + 100000, t["big.bin"].begin()));
    EXPECT_EQ(std::count(big.begin() + 100000, big.begin() + 150000, 0), 50000) << "the gap reads as zeros";
    t["big.bin"] = big;
    ASSERT_EQ(f_unlink("0:/Sub Dir/turn a.bin"), FR_OK);
    t.erase("Sub Dir/turn a.bin");
    for (int i = 1; i < 60; i += 2) {
        std::string p = "many/file number " + std::to_string(i) + ".dat";
        ASSERT_EQ(f_unlink(("0:/" + p).c_str()), FR_OK);
        t.erase(p);
    }
    ASSERT_EQ(f_setlabel("0:Données"), FR_OK);
    char label[40];
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "Données");
    expect_layer_tree("0:/", t);

    std::string report;
    EXPECT_TRUE(img.fsck(1, "fsck.exfat", &report)) << report;
    std::string out;
    run_shell("PATH=$PATH:/usr/sbin:/sbin tune.exfat -l " + img.extract(1), &out);
    EXPECT_NE(out.find("Données"), std::string::npos) << out;

    FuseMount m(img, 1, c.sectors);
    if (!m.ok()) GTEST_SKIP() << "exfat-fuse read-back skipped: " << m.why();
    expect_same_tree(t, read_host_tree(m.dir()));
}

TEST_P(ExfatInterop, ReadsWhatFuseWrote) {
    const ExfatCase& c = GetParam();
    CardImage img(2048 + c.sectors + 64, {{c.sectors, c.mkfs, "7"}});
    Tree t = sample_tree();
    {
        FuseMount m(img, 1, c.sectors);
        if (!m.ok()) GTEST_SKIP() << m.why();
        write_host_tree(m.dir(), t);
    }
    std::string out;
    image_disk_close();
    std::string part = img.extract(1);
    ASSERT_EQ(run_shell("PATH=$PATH:/usr/sbin:/sbin tune.exfat -L 'Étiquette' " + part + " && dd if=" + part + " of=" + img.path() +
                            " bs=512 seek=" + std::to_string(img.start(1)) + " conv=notrunc status=none",
                        &out),
              0)
        << out;
    img.attach();
    FATFS& fs = volume_area(0);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    expect_layer_tree("0:/", t);
    EXPECT_EQ(layer_list("0:/many").size(), 60u);
    char label[40];
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "Étiquette");
    std::vector<uint8_t> got;
    EXPECT_EQ(layer_read_file("0:/ÜNÏCÖDÉ ÑAME €.TXT", &got), FR_OK);  // folded the same way
    DWORD nfree;
    FATFS* pfs;
    ASSERT_EQ(f_getfree("0:", &nfree, &pfs), FR_OK);
    EXPECT_LT(nfree, pfs->n_fatent - 2);
    // And we can keep writing to it.
    ASSERT_EQ(layer_write_file("0:/many/added by us.txt", pattern_bytes(77777, 9)), FR_OK);
    ASSERT_EQ(f_unlink("0:/big.bin"), FR_OK);
    std::string report;
    EXPECT_TRUE(img.fsck(1, "fsck.exfat", &report)) << report;
}

INSTANTIATE_TEST_SUITE_P(Volumes, ExfatInterop, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Writes `data` as /NAME through the layer, then edits that file's entry set
// in the image as another system might have left it (checksum kept right).
void write_then_edit_set(CardImage& img, const char* name, const std::vector<uint8_t>& data,
                         const std::function<void(std::vector<uint8_t>&)>& edit) {
    ASSERT_EQ(f_mount(&volume_area(0), "0:", 1), FR_OK);
    ASSERT_EQ(layer_write_file(std::string("0:/") + name, data), FR_OK);
    f_mount(nullptr, "0:", 0);
    image_disk_close();
    ImageBytes b{img.path()};
    uint64_t at = exfat_root_entry(b, img.offset(1), {0xC1, 0x00, uint8_t(name[0]), 0, uint8_t(name[1]), 0}) - 64;
    std::vector<uint8_t> set = b.get(at, 96);
    edit(set);
    set = exfat_with_checksum(set);
    for (size_t i = 0; i < set.size(); i++) b.put(at + i, {set[i]});
}

// Other systems leave a file's valid data length short of its size after
// preallocating; past that mark the file reads as zeros. Once we change the
// file, zeros are written up to its end, so readers that ignore the mark
// (exfat-fuse does) see the same bytes.
TEST(ExfatValidLength, ShortValidLengthReadsAsZerosAndIsFilledOnWrite) {
    REQUIRE_TOOLS("mkfs.exfat", "fsck.exfat", "sfdisk");
    CardImage img(2048 + 65536 + 64, {{65536, "mkfs.exfat -c 4K", "7"}});
    FATFS& fs = volume_area(0);
    std::vector<uint8_t> data = pattern_bytes(20000, 5);
    write_then_edit_set(img, "prealloc.bin", data, [](std::vector<uint8_t>& set) {
        set[32 + 8] = 0x10;  // valid data length 10000 (0x2710) of 20000
        set[32 + 9] = 0x27;
    });
    std::string report;
    ASSERT_TRUE(img.fsck(1, "fsck.exfat", &report)) << report;  // a legal state, not damage
    img.attach();

    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    std::vector<uint8_t> got;
    ASSERT_EQ(layer_read_file("0:/prealloc.bin", &got), FR_OK);
    std::vector<uint8_t> want(data.begin(), data.begin() + 10000);
    want.resize(20000, 0);
    EXPECT_TRUE(got == want);
    FIL f;
    UINT bw;
    ASSERT_EQ(f_open(&f, "0:/prealloc.bin", FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 15000), FR_OK);
    ASSERT_EQ(f_write(&f, "mark", 4, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::copy_n("mark", 4, want.begin() + 15000);
    ASSERT_EQ(layer_read_file("0:/prealloc.bin", &got), FR_OK);
    EXPECT_TRUE(got == want);
    EXPECT_TRUE(img.fsck(1, "fsck.exfat", &report)) << report;
    FuseMount m(img, 1, 65536);
    if (!m.ok()) GTEST_SKIP() << "exfat-fuse read-back skipped: " << m.why();
    EXPECT_TRUE(read_host_file(m.dir() + "/prealloc.bin") == want);
}

// Other systems may leave an emptied file holding its first cluster.
TEST(ExfatValidLength, EmptyFileThatKeptItsClusterGrows) {
    REQUIRE_TOOLS("mkfs.exfat", "fsck.exfat", "sfdisk");
    CardImage img(2048 + 65536 + 64, {{65536, "mkfs.exfat -c 4K", "7"}});
    FATFS& fs = volume_area(0);
    write_then_edit_set(img, "kept.bin", pattern_bytes(100, 1), [](std::vector<uint8_t>& set) {
        std::fill(set.begin() + 32 + 8, set.begin() + 32 + 16, 0);   // valid data length 0
        std::fill(set.begin() + 32 + 24, set.begin() + 32 + 32, 0);  // data length 0, cluster kept
    });
    img.attach();
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    std::vector<uint8_t> data = pattern_bytes(20000, 2);
    FIL f;
    UINT bw;
    ASSERT_EQ(f_open(&f, "0:/kept.bin", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    ASSERT_EQ(f_write(&f, data.data(), (UINT)data.size(), &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::vector<uint8_t> got;
    ASSERT_EQ(layer_read_file("0:/kept.bin", &got), FR_OK);
    EXPECT_TRUE(got == data);
    std::string report;
    EXPECT_TRUE(img.fsck(1, "fsck.exfat", &report)) << report;
}

}  // namespace

namespace {

// The largest cluster exFAT allows with 512-byte sectors: 65536 sectors. A
// 1 GiB volume made by mkfs.exfat holds about thirty of them.
TEST(ExfatLargeClusters, ThirtyTwoMiBClustersMountWriteAndPassFsck) {
    REQUIRE_TOOLS("mkfs.exfat", "fsck.exfat", "sfdisk");
    const uint32_t sectors = 2097152;
    CardImage img(2048 + sectors, {{sectors, "mkfs.exfat -c 32M", "7"}});
    FATFS& fs = volume_area(0);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    ASSERT_EQ(fs.fs_type, FS_EXFAT);
    EXPECT_EQ(fs.csize, 65536u);
    DWORD free_before;
    FATFS* pfs;
    ASSERT_EQ(f_getfree("0:", &free_before, &pfs), FR_OK);

    const std::vector<uint8_t> big = pattern_bytes(32 * 1024 * 1024 + 1000, 7);  // two clusters
    const std::vector<uint8_t> small = pattern_bytes(100, 8);
    ASSERT_EQ(f_mkdir("0:/dir"), FR_OK);
    ASSERT_EQ(layer_write_file("0:/dir/small.txt", small), FR_OK);
    ASSERT_EQ(layer_write_file("0:/big.bin", big), FR_OK);
    EXPECT_EQ(layer_list("0:/"), (std::vector<std::string>{"big.bin", "dir/"}));
    EXPECT_EQ(layer_list("0:/dir"), (std::vector<std::string>{"small.txt"}));
    std::vector<uint8_t> got;
    ASSERT_EQ(layer_read_file("0:/big.bin", &got), FR_OK);
    EXPECT_TRUE(got == big);
    ASSERT_EQ(layer_read_file("0:/dir/small.txt", &got), FR_OK);
    EXPECT_TRUE(got == small);
    DWORD free_after;
    ASSERT_EQ(f_getfree("0:", &free_after, &pfs), FR_OK);
    EXPECT_EQ(free_before - free_after, 4u);  // the directory, its file, two for big.bin

    std::string report;
    EXPECT_TRUE(img.fsck(1, "fsck.exfat", &report)) << report;
}

}  // namespace

namespace {

// Another system may leave a directory whose cluster chain runs past its
// recorded length. Entries placed in that tail must count: the directory's
// length grows to cover them, and the tail is cleared before it is used.
TEST(ExfatDirectory, ChainLongerThanTheLengthGrowsTheLength) {
    REQUIRE_TOOLS("mkfs.exfat", "fsck.exfat", "sfdisk");
    CardImage img(2048 + 65536 + 64, {{65536, "mkfs.exfat -c 4K", "7"}});
    FATFS& fs = volume_area(0);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    ASSERT_EQ(layer_write_file("0:/x.bin", pattern_bytes(100, 1)), FR_OK);  // the cluster after d's
    // 43 sets of 3 entries: the last one crosses into a second cluster, linked through the FAT.
    std::vector<std::string> names;
    for (int i = 0; i < 43; i++) {
        char name[8];
        snprintf(name, sizeof name, "f%02d", i);
        names.push_back(name);
        ASSERT_EQ(layer_write_file(std::string("0:/d/") + name, {}), FR_OK) << name;
    }
    ASSERT_EQ(f_unlink("0:/d/f42"), FR_OK);
    names.pop_back();
    f_mount(nullptr, "0:", 0);
    image_disk_close();
    ImageBytes b{img.path()};
    const uint64_t at = exfat_root_entry(b, img.offset(1), {0xC1, 0x00, 'd', 0}) - 64;
    std::vector<uint8_t> set = b.get(at, 96);
    ASSERT_EQ(set[32 + 1] & 2, 0) << "d should have a FAT chain";
    ASSERT_EQ(set[32 + 25], 0x20) << "d should be 8192 bytes";
    set[32 + 25] = set[32 + 9] = 0x10;  // length and valid length 4096: one cluster of two
    set = exfat_with_checksum(set);
    for (size_t i = 0; i < set.size(); i++) b.put(at + i, {set[i]});
    img.attach();

    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    EXPECT_EQ(layer_list("0:/d"), names);
    for (const char* name : {"n1", "n2"}) {
        ASSERT_EQ(layer_write_file(std::string("0:/d/") + name, pattern_bytes(10, 2)), FR_OK);
        names.push_back(name);
    }
    f_mount(nullptr, "0:", 0);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(layer_list("0:/d"), names);
    std::string report;
    EXPECT_TRUE(img.fsck(1, "fsck.exfat", &report)) << report;
}

}  // namespace
