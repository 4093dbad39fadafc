// A file's modified time after our layer changed it: the device's fixed
// stamp, 2024-01-01 00:00, written on sync as on close, also over a time the
// file came with; a file only read keeps its own. Judged by mtools' mdir on
// FAT, on exFAT by the entry set itself and by exfat-fuse where it mounts.
#include <regex>

#include "card_fixture.h"
#include "image_disk.h"

namespace {

// Files are given an old modified time, changed or merely read through FatFs, and their stamps are
// then taken from the image by other means than FatFs. On FAT, mcopy -m brings the old time in and
// mdir prints the result. On exFAT the entry set is patched in the image while it is unmounted,
// and the same offset is read again after the sync. The stamps after f_sync are checked while the
// file is still open, so they must have reached the image without the help of f_close.
const char* const kFixedStamp = "2024-01-01 0:00";
const char* const kOldStamp = "2019-05-06 12:34";
// Packed FAT time: years since 1980 from bit 25, month from 21, day from 16, hour from 11, minute
// from 5, and seconds halved in the low bits. This one is 0x58210000, with the time of day all
// zero.
constexpr uint32_t kFixedFatTime = (2024 - 1980) << 25 | 1 << 21 | 1 << 16;
// The last term, 28, stands for 56 seconds, matching the 12:34:56 given to touch. The whole value
// is 0x4EA6645C.
constexpr uint32_t kOldFatTime = (2019 - 1980) << 25 | 5 << 21 | 6 << 16 | 12 << 11 | 34 << 5 | 28;

// "YYYY-MM-DD H:MM" of an 8.3 name as mdir lists it; empty when not listed.
std::string mdir_stamp(const CardImage& img, int part, const std::string& name, const std::string& ext) {
    std::string out;
    EXPECT_EQ(run_shell("mdir " + img.mtools(part) + " ::/", &out), 0) << out;
    std::smatch m;
    // mdir prints name and extension in separate columns, so spaces stand between them and not a
    // dot. Group 1 ties the name to the start of a line; groups 2 and 3 are the date and the time.
    const std::regex line("(^|\n)" + name + " +" + ext + " +[0-9]+ ([0-9]{4}-[0-9]{2}-[0-9]{2}) +([0-9]+:[0-9]{2})");
    return std::regex_search(out, m, line) ? m[2].str() + " " + m[3].str() : "";
}

// Leaves the file open on success so that the caller chooses between f_sync and f_close. A full
// volume makes f_write return FR_OK with a short count, which is turned into FR_DENIED here; an
// earlier error is passed on as it is.
FRESULT append(FIL* f, const char* path) {
    FRESULT res = f_open(f, path, FA_WRITE | FA_OPEN_APPEND);
    UINT n = 0;
    if (res == FR_OK) res = f_write(f, "more", 4, &n);
    return res == FR_OK && n != 4 ? FR_DENIED : res;
}

struct FatCase {
    const char* name;
    const char* mkfs;
    uint32_t sectors;
    const char* type;
};

// GoogleTest finds this by argument lookup and prints the case's name where it would otherwise
// dump the struct's bytes.
void PrintTo(const FatCase& c, std::ostream* os) { *os << c.name; }

class FatFileTime : public ::testing::TestWithParam<FatCase> {
protected:
    void SetUp() override { REQUIRE_TOOLS("mkfs.fat", "sfdisk", "mcopy", "mdir"); }
};

TEST_P(FatFileTime, SyncAndCloseStampTheFixedTimeAndReadingKeepsTheOld) {
    const FatCase& c = GetParam();
    CardImage img(2048 + c.sectors + 64, {{c.sectors, c.mkfs, c.type}});
    const std::string host = temp_dir() + "/old.txt";
    write_host_file(host, {'o', 'l', 'd'});
    std::string out;
    ASSERT_EQ(run_shell("touch -d '2019-05-06 12:34:56' " + host, &out), 0) << out;
    for (const char* name : {"SYNCED.TXT", "CLOSED.TXT", "READ.TXT"})
        ASSERT_EQ(run_shell("mcopy -m " + img.mtools(1) + " " + host + " ::/" + name, &out), 0) << out;
    // Proves that the old time arrived. Without it, the later checks could pass or fail for
    // reasons unrelated to FatFs.
    ASSERT_EQ(mdir_stamp(img, 1, "SYNCED", "TXT"), kOldStamp);

    img.attach();
    ASSERT_EQ(f_mount(&volume_area(0), "0:", 1), FR_OK);
    FIL f;
    ASSERT_EQ(append(&f, "0:/SYNCED.TXT"), FR_OK);
    ASSERT_EQ(f_sync(&f), FR_OK);
    EXPECT_EQ(mdir_stamp(img, 1, "SYNCED", "TXT"), kFixedStamp) << "after sync, still open";
    ASSERT_EQ(f_close(&f), FR_OK);

    ASSERT_EQ(append(&f, "0:/CLOSED.TXT"), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::vector<uint8_t> data;
    ASSERT_EQ(layer_read_file("0:/READ.TXT", &data), FR_OK);
    ASSERT_EQ(layer_write_file("0:/NEW.TXT", {'n'}), FR_OK);
    f_mount(nullptr, "0:", 0);

    EXPECT_EQ(mdir_stamp(img, 1, "CLOSED", "TXT"), kFixedStamp);
    EXPECT_EQ(mdir_stamp(img, 1, "NEW", "TXT"), kFixedStamp);
    EXPECT_EQ(mdir_stamp(img, 1, "READ", "TXT"), kOldStamp);
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatFileTime,
                         ::testing::Values(FatCase{"Fat12", "mkfs.fat -F 12", 8192, "1"},
                                           FatCase{"Fat16", "mkfs.fat -F 16", 65536, "6"},
                                           FatCase{"Fat32", "mkfs.fat -F 32 -s 1", 140000, "c"}),
                         [](const auto& info) { return std::string(info.param.name); });

// exFAT keeps the modified time at byte 12 of the file's entry set, under
// the set's checksum.
TEST(ExfatFileTime, SyncStampsTheFixedTimeOverAnOldOne) {
    REQUIRE_TOOLS("mkfs.exfat", "fsck.exfat", "sfdisk");
    const uint32_t sectors = 65536;
    CardImage img(2048 + sectors + 64, {{sectors, "mkfs.exfat", "7"}});
    img.attach();
    ASSERT_EQ(f_mount(&volume_area(0), "0:", 1), FR_OK);
    ASSERT_EQ(layer_write_file("0:/old.txt", {'o', 'l', 'd'}), FR_OK);
    f_mount(nullptr, "0:", 0);
    image_disk_close();

    ImageBytes b{img.path()};
    const uint64_t at = exfat_root_entry(b, img.offset(1), {0x85});
    // Byte 1 of the first entry counts the entries that follow it. For old.txt these are the
    // stream entry and one name entry, so the set is 32 * (1 + 2) = 96 bytes.
    std::vector<uint8_t> set = b.get(at, 32 * (1 + b.get(at + 1, 1)[0]));
    ASSERT_EQ(b.get32(at + 12), kFixedFatTime) << "as created";
    // Stores the time little-endian: 0x5C, 0x64, 0xA6, 0x4E at bytes 12 to 15. The checksum covers
    // these bytes, so it has to be recomputed after this loop.
    for (int i = 0; i < 4; i++) set[12 + i] = uint8_t(kOldFatTime >> (8 * i));
    set = exfat_with_checksum(set);
    for (size_t i = 0; i < set.size(); i++) b.put(at + i, {set[i]});

    img.attach();
    ASSERT_EQ(f_mount(&volume_area(0), "0:", 1), FR_OK);
    FIL f;
    ASSERT_EQ(append(&f, "0:/old.txt"), FR_OK);
    ASSERT_EQ(f_sync(&f), FR_OK);
    EXPECT_EQ(b.get32(at + 12), kFixedFatTime) << "after sync, still open";
    ASSERT_EQ(f_close(&f), FR_OK);
    f_mount(nullptr, "0:", 0);
    image_disk_close();

    std::string report;
    EXPECT_TRUE(img.fsck(1, "fsck.exfat", &report)) << report;
    FuseMount m(img, 1, sectors);
    // Skipping this late drops just the comparison through the mounted volume; the checks above
    // have already run.
    if (!m.ok()) GTEST_SKIP() << "exfat-fuse check skipped: " << m.why();
    std::string out;
    EXPECT_EQ(run_shell("stat -c %y " + m.dir() + "/old.txt", &out), 0) << out;
    // The first 19 characters are date and time to the second; stat also prints fractions and a
    // zone.
    EXPECT_EQ(out.substr(0, 19), "2024-01-01 00:00:00");
}

}  // namespace
