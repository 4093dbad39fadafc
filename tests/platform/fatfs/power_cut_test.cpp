// The layer on the SD card model losing power after N block writes, swept
// over every N of a small scenario (create, sync, grow, mkdir, unlink). After
// each cut the standard checker repairs the volume to clean, and a file that
// was closed before the scenario began reads back whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "diskio.h"
#include "ff.h"
#include "outside_command.h"
#include "sdcard_model.h"

namespace {

// FatFs reaches the card model through this pointer: the disk functions at the end forward each
// request to it, and open_card and close_card set and clear it. SetUp prepares a base image with
// one finished file. The test runs the scenario once without a cut to count its block writes, then
// repeats it on fresh copies with the power failing at growing counts. After each round the image
// is repaired by the outside checker, opened again without a cut, and the finished file is
// compared.
SdCardModel* g_card = nullptr;


// The i >> 9 term makes neighbouring sectors differ, since i * 131 alone repeats every 256 bytes.
// With seed 1, byte 0 is 7 and byte 512 is 8, so a sector returned from the wrong place shows up.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = (uint8_t)((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return v;
}

// With sync_halfway, 24000 bytes go out as 12000, a sync, and 12000 more. f_close stands first in
// the return expression so that the file is closed even when an earlier step failed.
bool write_file(const char* path, const std::vector<uint8_t>& data, bool sync_halfway = false) {
    FIL f;
    UINT bw;
    if (f_open(&f, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) return false;
    size_t half = sync_halfway ? data.size() / 2 : data.size();
    bool ok = f_write(&f, data.data(), (UINT)half, &bw) == FR_OK && bw == half;
    if (sync_halfway) ok = ok && f_sync(&f) == FR_OK && f_write(&f, data.data() + half, (UINT)(data.size() - half), &bw) == FR_OK;
    return f_close(&f) == FR_OK && ok;
}

// A file that cannot be opened gives an empty vector, which cannot equal the 20000 bytes of kKept.
// The final resize trims a short read to what arrived.
std::vector<uint8_t> read_file(const char* path) {
    FIL f;
    std::vector<uint8_t> v;
    if (f_open(&f, path, FA_READ) != FR_OK) return v;
    v.resize(f_size(&f));
    UINT br = 0;
    if (f_read(&f, v.data(), (UINT)v.size(), &br) != FR_OK) v.clear();
    v.resize(br);
    f_close(&f);
    return v;
}

const std::vector<uint8_t> kKept = pattern(20000, 1);

// Each step may fail once the power is gone; none may hang or crash.
void scenario() {
    // The sync in the middle records the file at 12000 bytes, so later cuts strike while an
    // existing file is growing. Its removal at the end lets cuts fall while its clusters are being
    // released.
    write_file("0:/grows.bin", pattern(24000, 2), true);
    f_mkdir("0:/d");
    write_file("0:/d/c.bin", pattern(5000, 3));
    f_unlink("0:/grows.bin");
}

class PowerCut : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        exfat_ = std::string(GetParam()) == "exFAT";
        const char* mkfs = exfat_ ? "mkfs.exfat" : "mkfs.fat";
        const char* fsck = exfat_ ? "fsck.exfat" : "fsck.fat";
        // The skip returns before dir_ is set, which is why TearDown tests it before deleting
        // anything.
        for (const char* t : {"sfdisk", mkfs, fsck})
            if (!outside_command_exists(t)) GTEST_SKIP() << "needs " << t;
        // mkdtemp writes the chosen name into its argument, so this has to be a writable array.
        char tmpl[] = "/tmp/fatfs-powercut-XXXXXX";
        dir_ = mkdtemp(tmpl);
        base_ = dir_ + "/base.img";
        std::string part = dir_ + "/part.img";
        // mkfs works on a file of its own, which dd then places at sector 2048 behind the
        // partition table. The whole card is (2048 + 32768) * 512 = 17825792 bytes.
        ASSERT_TRUE(outside_command_ok("truncate -s " + std::to_string((2048 + kPart) * 512ull) + " " + base_ + " && echo 'start=2048, size=" +
                     std::to_string(kPart) + ", type=" + (exfat_ ? "7" : "6") + "' | sfdisk -q " + base_ + " && truncate -s " +
                     std::to_string(kPart * 512ull) + " " + part + " && " + mkfs + (exfat_ ? " " : " -F 16 ") + part +
                     " && dd if=" + part + " of=" + base_ + " bs=512 seek=2048 conv=notrunc status=none"));
        ASSERT_TRUE(open_card(base_, 0));
        ASSERT_TRUE(write_file("0:/kept.bin", kKept));
        close_card();
    }
    void TearDown() override {
        close_card();
        if (!dir_.empty()) outside_command_ok("rm -rf " + dir_);
    }
    // A cut_after of 0 means no cut. g_card has to be set before f_mount, because mounting at once
    // calls disk_initialize, which refuses when there is no card.
    bool open_card(const std::string& img, uint64_t cut_after) {
        SdCardConfig cfg;
        cfg.faults.power_cut_after_writes = cut_after;
        std::string err;
        g_card = sdcard_model_open_image(img.c_str(), cfg, &err);
        EXPECT_TRUE(g_card) << err;
        return g_card && f_mount(&fs_, "0:", 1) == FR_OK;
    }
    // Unmounts before freeing the model, so FatFs holds no volume on a card that is gone. Clearing
    // the pointer lets TearDown call this again after a test has already closed the card.
    void close_card() {
        f_mount(nullptr, "0:", 0);
        if (g_card) sdcard_model_free(g_card);
        g_card = nullptr;
    }
    // The checker's repair, then its read-only check; false with the report.
    // Each step must have run: a failed extraction would leave fsck judging
    // the partition of an earlier round.
    bool repairs_to_clean(const std::string& img, std::string* report) {
        // This file is reused in each round, hence its removal before the extraction.
        std::string part = dir_ + "/part.img";
        std::string fsck = exfat_ ? "fsck.exfat" : "fsck.fat";
        if (!outside_command_ok("rm -f " + part + " && dd if=" + img + " of=" + part +
                                " bs=512 skip=2048 conv=sparse status=none"))
            return false;
        // Both checkers exit 1 for "errors found and repaired".
        const OutsideCommandResult repair = outside_command_run(fsck + (exfat_ ? " -y " : " -a ") + part);
        EXPECT_TRUE(repair.status == 0 || repair.status == 1) << "status " << repair.status << "\n" << repair.output;
        const OutsideCommandResult check = outside_command_run(fsck + " -n " + part);
        if (check.status != 0) *report = check.output;
        // Puts the repaired partition back into the card image, so the reopening that follows
        // reads the volume as the checker left it. notrunc and the seek keep the partition table
        // in front of it.
        if (!outside_command_ok("dd if=" + part + " of=" + img + " bs=512 seek=2048 conv=notrunc status=none"))
            return false;
        return check.status == 0;
    }
    static constexpr uint32_t kPart = 32768;
    bool exfat_ = false;
    std::string dir_, base_;
    // FatFs keeps a pointer to this while mounted, so close_card has to run before the fixture is
    // destroyed.
    FATFS fs_;
};

TEST_P(PowerCut, EveryCutRepairsCleanAndKeepsClosedFiles) {
    std::string img = dir_ + "/run.img";
    ASSERT_TRUE(outside_command_ok("cp --sparse=always " + base_ + " " + img));
    ASSERT_TRUE(open_card(img, 0));
    scenario();
    // Must be read before close_card, which frees the model. The count is the upper bound of the
    // sweep.
    uint64_t writes = sdcard_model_blocks_written(g_card);
    close_card();
    std::string report;
    // The uncut run has to come out clean first, so that a later failure can be put down to the
    // cut.
    ASSERT_TRUE(repairs_to_clean(img, &report)) << "without a cut: " << report;
    ASSERT_GT(writes, 4u);

    // Bounds the sweep to at most 60 rounds. With 150 writes the step is 150 / 60 + 1 = 3, giving
    // n = 1, 4, up to 148; with fewer than 60 writes the step is 1.
    uint64_t step = writes / 60 + 1;
    for (uint64_t n = 1; n < writes; n += step) {
        SCOPED_TRACE("power cut after " + std::to_string(n) + " of " + std::to_string(writes) + " writes");
        ASSERT_TRUE(outside_command_ok("cp --sparse=always " + base_ + " " + img));
        ASSERT_TRUE(open_card(img, n));
        scenario();
        // n is below the number of writes an uncut run makes from the same base, so the power must
        // be gone by now. If it is not, the cut was not exercised.
        EXPECT_FALSE(sdcard_model_has_power(g_card));
        close_card();
        EXPECT_TRUE(repairs_to_clean(img, &report)) << report;
        ASSERT_TRUE(open_card(img, 0));
        EXPECT_TRUE(read_file("0:/kept.bin") == kKept);
        close_card();
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, PowerCut, ::testing::Values("FAT16", "exFAT"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

// The disk interface straight onto the card model, as the device has it
// until the SD/MMC host driver takes over.
extern "C" DSTATUS disk_initialize(BYTE pdrv) {
    if (pdrv != 0 || !g_card) return STA_NOINIT | STA_NODISK;
    return sdcard_model_identify(g_card).result == SdCardResultOk ? 0 : STA_NOINIT;
}
// Once the power is cut this reports the drive as not initialised, which makes FatFs turn down
// further operations with an error.
extern "C" DSTATUS disk_status(BYTE pdrv) {
    if (pdrv != 0 || !g_card) return STA_NOINIT | STA_NODISK;
    return sdcard_model_has_power(g_card) ? 0 : STA_NOINIT;
}
extern "C" DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    if (pdrv != 0 || !g_card) return RES_NOTRDY;
    return sdcard_model_read(g_card, sector, count, buff).result == SdCardResultOk ? RES_OK : RES_ERROR;
}
extern "C" DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    if (pdrv != 0 || !g_card) return RES_NOTRDY;
    return sdcard_model_write(g_card, sector, count, buff).result == SdCardResultOk ? RES_OK : RES_ERROR;
}
extern "C" DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    if (pdrv != 0 || !g_card) return RES_NOTRDY;
    switch (cmd) {
    // disk_write hands its blocks to the model directly and nothing is buffered here, so a sync
    // has no work to do.
    case CTRL_SYNC: return RES_OK;
    case GET_SECTOR_COUNT: *(LBA_t*)buff = sdcard_model_block_count(g_card); return RES_OK;
    case GET_SECTOR_SIZE: *(WORD*)buff = 512; return RES_OK;
    case GET_BLOCK_SIZE: *(DWORD*)buff = 1; return RES_OK;
    default: return RES_PARERR;
    }
}
