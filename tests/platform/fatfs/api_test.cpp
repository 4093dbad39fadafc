// What callers rely on beyond the formats: result codes for misuse and
// missing objects, directory reading to its end, long names at their limit,
// a full volume, stale objects after a remount. Volumes made by our own
// f_fdisk + f_mkfs, so these run without outside tools.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "card_fixture.h"
#include "image_disk.h"

namespace {

// fmt and au go to f_mkfs unchanged; sectors is the size on top of the 2048 sectors that SetUp
// adds to every image.
struct ApiCase {
    const char* name;
    BYTE fmt;
    DWORD au;
    uint32_t sectors;
};

// Cluster counts must suit the forced format. Even the whole Fat12 image, 8048 sectors at 2 per
// cluster, gives at most 4024 clusters, under the FAT12 limit of 4085. Fat32 has about 140000
// one-sector clusters, well over the 65525 that FAT32 needs. Check both bounds before changing a
// size.
const ApiCase kCases[] = {
    {"Fat12", FM_FAT, 1024, 6000},
    {"Fat32", FM_FAT32, 512, 140000},
    {"Exfat", FM_EXFAT, 4096, 40000},
};

// Each test gets a fresh image, partitioned, formatted and mounted in that order, as each step
// reads what the one before wrote.
class Api : public ::testing::TestWithParam<ApiCase> {
protected:
    void SetUp() override {
        path_ = temp_dir() + "/card.img";
        ASSERT_EQ(truncate_file(path_, (2048ull + GetParam().sectors) * 512), 0);
        std::string err;
        ASSERT_TRUE(image_disk_open(path_.c_str(), &err)) << err;
        BYTE work[512];
        // Values up to 100 are percentages of the drive, so one partition takes it all and the
        // zeros leave the other entries unused.
        const LBA_t table[4] = {100, 0, 0, 0};
        ASSERT_EQ(f_fdisk(0, table, work), FR_OK);
        // The zeros let f_mkfs choose the number of FATs, the alignment and the root directory
        // size.
        MKFS_PARM opt = {GetParam().fmt, 0, 0, 0, GetParam().au};
        ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
        // Option 1 mounts at once, so an unusable volume fails here and not at a test's first file
        // call.
        ASSERT_EQ(f_mount(&volume_area(0), "0:", 1), FR_OK);
    }
    // Also runs when an assertion in SetUp fails, so it can't assume a mounted volume.
    void TearDown() override {
        f_mount(nullptr, "0:", 0);
        image_disk_close();
        unlink(path_.c_str());
    }
    // Grows a sparse file of zeros and returns the shell status, 0 for success. Fat12 comes to
    // (2048 + 6000) * 512 = 4120576 bytes.
    static int truncate_file(const std::string& p, uint64_t size) { return run_shell("truncate -s " + std::to_string(size) + " " + p); }
    std::string path_;
};

TEST_P(Api, MissingObjectsAndMisuseHaveTheirCodes) {
    ASSERT_EQ(f_mkdir("0:/dir"), FR_OK);
    ASSERT_EQ(layer_write_file("0:/dir/file.txt", pattern_bytes(10, 1)), FR_OK);
    FILINFO fi;
    FIL f;
    DIR d;
    UINT n;
    // The calls run in the order listed while the array is initialised, before any result is
    // checked. Each is expected to fail and so leave the volume unchanged; an entry that succeeded
    // could alter what later ones see.
    struct {
        const char* what;
        FRESULT got, want;
    } cases[] = {
        {"stat root", f_stat("0:/", &fi), FR_INVALID_NAME},
        {"mkdir root", f_mkdir("0:/"), FR_EXIST},
        {"mkdir existing", f_mkdir("0:/DIR"), FR_EXIST},
        {"open a directory", f_open(&f, "0:/dir", FA_READ), FR_NO_FILE},
        {"open missing", f_open(&f, "0:/nothing", FA_READ), FR_NO_FILE},
        {"open in missing dir", f_open(&f, "0:/nodir/x", FA_READ), FR_NO_PATH},
        {"file as a directory", f_open(&f, "0:/dir/file.txt/x", FA_READ), FR_NO_PATH},
        {"create new over existing", f_open(&f, "0:/dir/file.txt", FA_WRITE | FA_CREATE_NEW), FR_EXIST},
        {"opendir on a file", f_opendir(&d, "0:/dir/file.txt"), FR_NO_PATH},
        {"opendir missing", f_opendir(&d, "0:/nodir"), FR_NO_PATH},
        {"unlink non-empty dir", f_unlink("0:/dir"), FR_DENIED},
        {"unlink missing", f_unlink("0:/dir/none"), FR_NO_FILE},
        {"unlink root", f_unlink("0:/"), FR_INVALID_NAME},
        {"star in name", f_open(&f, "0:/a*b", FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME},
        {"question mark", f_mkdir("0:/a?b"), FR_INVALID_NAME},
        {"control char", f_mkdir("0:/a\x01"), FR_INVALID_NAME},
        {"bad UTF-8", f_mkdir("0:/\xC3("), FR_INVALID_NAME},
        {"dot name", f_mkdir("0:/.."), FR_INVALID_NAME},
        {"256 characters", f_mkdir(("0:/" + std::string(256, 'n')).c_str()), FR_INVALID_NAME},
        {"drive 2", f_mkdir("2:/x"), FR_INVALID_DRIVE},
        {"drive 1 not registered", f_mkdir("1:/x"), FR_NOT_ENABLED},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

    ASSERT_EQ(f_open(&f, "0:/dir/file.txt", FA_READ), FR_OK);
    EXPECT_EQ(f_write(&f, "x", 1, &n), FR_DENIED);
    ASSERT_EQ(f_lseek(&f, 1000), FR_OK);  // read-only: stops at the end
    EXPECT_EQ(f_tell(&f), 10u);
    ASSERT_EQ(f_close(&f), FR_OK);
    // The first close invalidates the object, so the second is refused instead of closing twice.
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
    // Left open on purpose: the remount below needs a live object to make stale.
    ASSERT_EQ(f_open(&f, "0:/dir/file.txt", FA_WRITE), FR_OK);
    char buf[4];
    EXPECT_EQ(f_read(&f, buf, 4, &n), FR_DENIED);
    // A remount leaves objects of the old mount stale.
    ASSERT_EQ(f_mount(&volume_area(0), "0:", 1), FR_OK);
    // The file was opened for writing, so the refusal can only come from the remount, not from
    // access rights as above.
    EXPECT_EQ(f_write(&f, "x", 1, &n), FR_INVALID_OBJECT);
    // The volume is still mounted here, so f_stat has to notice by itself that the disk has gone.
    image_disk_close();
    EXPECT_EQ(f_stat("0:/dir", &fi), FR_NOT_READY);
    std::string err;
    ASSERT_TRUE(image_disk_open(path_.c_str(), &err));
}

TEST_P(Api, DirectoryReadsToItsEndAndRewinds) {
    // The limit counts UTF-16 units, not bytes: the euro sign is one unit but three bytes, so a
    // check on byte length would wrongly reject this name.
    std::string longest = std::string(100, 'L') + "€" + std::string(154, 'M');  // 255 characters, 257 bytes
    const std::vector<std::string> names = {"a", "B.TXT", "name with spaces.dat", longest};
    for (const auto& nm : names) ASSERT_EQ(layer_write_file("0:/" + nm, {}), FR_OK) << nm;
    ASSERT_EQ(f_mkdir("0:/sub"), FR_OK);
    DIR d;
    FILINFO fi;
    ASSERT_EQ(f_opendir(&d, "0:/"), FR_OK);
    std::vector<std::string> first, second;
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) first.push_back(fi.fname);
    EXPECT_EQ(f_readdir(&d, &fi), FR_OK);  // still at the end
    EXPECT_EQ(fi.fname[0], 0);
    // A null FILINFO rewinds the directory, and the second pass must give the same names in the
    // same order.
    ASSERT_EQ(f_readdir(&d, nullptr), FR_OK);
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) second.push_back(fi.fname);
    EXPECT_EQ(first, second);
    // The extra one is the directory "sub".
    EXPECT_EQ(first.size(), names.size() + 1);
    EXPECT_NE(std::find(first.begin(), first.end(), longest), first.end());
    ASSERT_EQ(f_closedir(&d), FR_OK);
    ASSERT_EQ(f_opendir(&d, "0:/sub"), FR_OK);
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_EQ(fi.fname[0], 0) << "a new directory lists nothing, not even dot entries";
}

TEST_P(Api, FullVolumeWritesWhatFits) {
    DWORD nfree;
    FATFS* fs;
    ASSERT_EQ(f_getfree("0:", &nfree, &fs), FR_OK);
    // Widened before multiplying, so the byte count can't overflow 32 bits.
    uint64_t room = uint64_t(nfree) * fs->csize * 512;
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/fill", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::vector<uint8_t> chunk = pattern_bytes(65536, 1);
    uint64_t total = 0;
    UINT bw = 0;
    // A full volume shows as FR_OK with a short count, not as an error. If room is a multiple of
    // 65536, the last round writes 0 bytes and ends the loop the same way.
    do {
        ASSERT_EQ(f_write(&f, chunk.data(), (UINT)chunk.size(), &bw), FR_OK);
        total += bw;
    } while (bw == chunk.size());
    EXPECT_EQ(total, room);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_getfree("0:", &nfree, &fs), FR_OK);
    EXPECT_EQ(nfree, 0u);
    // A new directory needs a cluster of its own, and none is left.
    EXPECT_EQ(f_mkdir("0:/no room"), FR_DENIED);
    ASSERT_EQ(f_unlink("0:/fill"), FR_OK);
    ASSERT_EQ(f_getfree("0:", &nfree, &fs), FR_OK);
    EXPECT_EQ(uint64_t(nfree) * fs->csize * 512, room);
}

// An image file we may not write (as root: opened as nobody) is a
// write-protected card: it lists and reads, writes fail with their code,
// and the file is left as it was, unmount and all.
TEST_P(Api, ReadOnlyImageReadsAndRefusesWrites) {
    std::vector<uint8_t> data = pattern_bytes(5000, 4);
    ASSERT_EQ(layer_write_file("0:/kept.bin", data), FR_OK);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    image_disk_close();
    std::string dir = path_.substr(0, path_.rfind('/'));
    // mkdtemp made the directory with mode 0700; others need the search bit to reach the image by
    // its path.
    ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
    ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
    ASSERT_EQ(run_shell("cp " + path_ + " " + path_ + ".before"), 0);
    std::string err;
    // Root passes permission checks whatever the mode bits say, so the open has to happen under
    // another effective user.
    bool as_nobody = geteuid() == 0;
    if (as_nobody && seteuid(65534) != 0) GTEST_SKIP() << "cannot drop to an unprivileged user";
    bool opened = image_disk_open(path_.c_str(), &err);
    // Root is restored before the open is judged, so a failed open doesn't leave later tests
    // running unprivileged.
    if (as_nobody) ASSERT_EQ(seteuid(0), 0);
    ASSERT_TRUE(opened) << err;

    ASSERT_EQ(f_mount(&volume_area(0), "0:", 1), FR_OK);
    EXPECT_EQ(layer_list("0:/"), std::vector<std::string>{"kept.bin"});
    std::vector<uint8_t> got;
    EXPECT_EQ(layer_read_file("0:/kept.bin", &got), FR_OK);
    EXPECT_TRUE(got == data);
    DWORD nfree;
    FATFS* fs;
    EXPECT_EQ(f_getfree("0:", &nfree, &fs), FR_OK);
    FIL f;
    EXPECT_EQ(f_open(&f, "0:/kept.bin", FA_WRITE), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_open(&f, "0:/new.bin", FA_WRITE | FA_CREATE_NEW), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir("0:/d"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_unlink("0:/kept.bin"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_setlabel("0:RO"), FR_WRITE_PROTECTED);
    f_mount(nullptr, "0:", 0);
    image_disk_close();
    // Compared only after unmount and close, so a late write would show too. The copy is removed
    // only if the two match.
    EXPECT_EQ(run_shell("cmp " + path_ + " " + path_ + ".before && rm " + path_ + ".before"), 0);
    chmod(path_.c_str(), 0644);
    std::string reopen;
    ASSERT_TRUE(image_disk_open(path_.c_str(), &reopen)) << reopen;  // for TearDown
}

// The case name becomes the test name's suffix, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Volumes, Api, ::testing::ValuesIn(kCases), [](const auto& info) { return std::string(info.param.name); });

}  // namespace
