// The filesystem's disk interface on the card: what the filesystem sees for
// a healthy card and for each fault the card model can show.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fatfs.h"
#include "user_diskio.h"
#include "yora_hal_sdmmc.h"
#include "yora_hal_sdmmc_host.h"

namespace {

// Runs the filesystem's disk calls, and the card calls beneath them, against a card model backed
// by a temporary image file. The suite registers the drives once; each test then gets a fresh
// image, and insert() opens it as a card and puts it in the slot. A test must still bring the card
// up with yora_hal_sdmmc_init_card before the drive reports ready. Faults are given either at
// insertion or after bring-up, depending on which step should fail.
constexpr uint32_t kBlocks = 256;

class SdDiskTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Links the card driver to physical drive 0 for the whole suite.
        char path[4];
        ASSERT_TRUE(fatfs_init(path, 0));
        EXPECT_STREQ(path, "0:/");
        // The path follows the unit number, not the order of calls: unit 0 still gets "0:/" when
        // registered again after unit 1.
        ASSERT_TRUE(fatfs_init(path, 1));
        EXPECT_STREQ(path, "1:/");
        EXPECT_FALSE(fatfs_init(path, 2));
        // A service restarted without a reset registers its unit again and keeps its drive.
        ASSERT_TRUE(fatfs_init(path, 1));
        EXPECT_STREQ(path, "1:/");
        ASSERT_TRUE(fatfs_init(path, 0));
        EXPECT_STREQ(path, "0:/");
    }
    void SetUp() override {
        // The process id keeps test processes running side by side off each other's image.
        path_ = (std::filesystem::temp_directory_path() / ("sd_disk_" + std::to_string(::getpid()) + ".img")).string();
        std::ofstream out(path_, std::ios::binary);
        // Each block is filled with its own number, so block 7 is 512 bytes of 0x07. With 256
        // blocks, no two share a fill.
        for(uint32_t b = 0; b < kBlocks; b++) out << std::string(512, static_cast<char>(b));
    }
    void TearDown() override {
        // The slot lets go of the card before the card is freed, so the driver is never left with
        // a dangling pointer.
        yora_hal_sdmmc_host_attach(nullptr);
        sdcard_model_free(card_);
        std::filesystem::remove(path_);
    }
    // A failed ASSERT leaves only this helper, not the test that called it; the caller's own check
    // of the bring-up has to stop the test.
    void insert(const SdCardConfig& config = {}) {
        std::string error;
        card_ = sdcard_model_open_image(path_.c_str(), config, &error);
        ASSERT_NE(card_, nullptr) << error;
        yora_hal_sdmmc_host_attach(card_);
        yora_hal_sdmmc_init(true);
    }
    std::string path_;
    // Owned by the fixture, which frees it in TearDown; null while no card is inserted.
    SdCardModel* card_ = nullptr;
};

TEST_F(SdDiskTest, HealthyCardServesDriveZero) {
    insert();
    EXPECT_EQ(disk_status(0), STA_NOINIT);  // not brought up yet
    // The null buffer shows that readiness is checked before any result is stored.
    EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, nullptr), RES_NOTRDY);
    ASSERT_EQ(yora_hal_sdmmc_init_card(), YoraHalSdErrorNone);
    EXPECT_EQ(disk_initialize(0), 0);
    EXPECT_EQ(disk_status(0), 0);

    // The ioctl takes an untyped pointer, so each variable needs the width its command writes:
    // LBA_t, WORD and DWORD.
    LBA_t count = 0;
    WORD sector_size = 0;
    DWORD block_size = 0;
    EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &count), RES_OK);
    EXPECT_EQ(disk_ioctl(0, GET_SECTOR_SIZE, &sector_size), RES_OK);
    EXPECT_EQ(disk_ioctl(0, GET_BLOCK_SIZE, &block_size), RES_OK);
    EXPECT_EQ(count, kBlocks);
    EXPECT_EQ(sector_size, 512);
    EXPECT_EQ(block_size, 512u);
    EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
    EXPECT_EQ(disk_ioctl(0, CTRL_TRIM, nullptr), RES_PARERR);

    std::vector<BYTE> data(2 * 512);
    // Two blocks from 7 on: byte 0 comes from block 7 and byte 512 is the first of block 8.
    EXPECT_EQ(disk_read(0, data.data(), 7, 2), RES_OK);
    EXPECT_EQ(data[0], 7);
    EXPECT_EQ(data[512], 8);
    std::fill(data.begin(), data.end(), 0x5A);
    EXPECT_EQ(disk_write(0, data.data(), 100, 2), RES_OK);
    EXPECT_EQ(disk_read(0, data.data(), 101, 1), RES_OK);
    EXPECT_EQ(data[0], 0x5A);

    // Only one physical drive exists.
    EXPECT_EQ(disk_status(1), STA_NOINIT);
    EXPECT_EQ(disk_read(1, data.data(), 0, 1), RES_NOTRDY);
}

TEST_F(SdDiskTest, OutOfRangeFailsButKeepsTheCard) {
    insert();
    ASSERT_EQ(yora_hal_sdmmc_init_card(), YoraHalSdErrorNone);
    std::vector<BYTE> data(2 * 512);
    // Starts at 255, the last block, and asks for two, so block 256 is one past the end.
    EXPECT_EQ(yora_hal_sdmmc_read_blocks(data.data(), kBlocks - 1, 2, 10), YoraHalSdErrorParam);
    EXPECT_EQ(disk_read(0, data.data(), kBlocks - 1, 2), RES_ERROR);
    EXPECT_EQ(disk_status(0), 0);
    // A count of zero is a valid request that moves nothing, not a parameter error.
    EXPECT_EQ(yora_hal_sdmmc_read_blocks(data.data(), 0, 0, 10), YoraHalSdErrorNone);
}

// Each fault ends the card's life for the filesystem until it is brought up again.
TEST_F(SdDiskTest, FailedTransferTakesTheCardDown) {
    struct Case {
        const char* name;
        SdCardFaults faults;
        bool write;
        YoraHalSdError expected;
    };
    SdCardFaults bad;
    // The transfer below covers blocks 8 to 11, so block 9 fails it after a good first block.
    bad.bad_blocks = {9};
    SdCardFaults locked;
    locked.write_protected = true;
    SdCardFaults pulled;
    pulled.removed = true;
    SdCardFaults cut;
    // One write out of four, so the power goes in the middle of the transfer.
    cut.power_cut_after_writes = 1;
    const Case cases[] = {
        {"bad block read", bad, false, YoraHalSdErrorDataCrcFail},
        {"bad block write", bad, true, YoraHalSdErrorDataCrcFail},
        {"write protected", locked, true, YoraHalSdErrorWriteProtViolation},
        // The read command gets no response: a response time-out, which has no enumerator of its own.
        {"card pulled", pulled, false, YoraHalSdErrorOther},
        {"power cut", cut, true, YoraHalSdErrorTimeout},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        insert();
        ASSERT_EQ(yora_hal_sdmmc_init_card(), YoraHalSdErrorNone);
        // Set only after the bring-up, which has to succeed for the transfer to be the step that
        // fails.
        sdcard_model_set_faults(card_, c.faults);
        std::vector<uint8_t> data(4 * 512);
        YoraHalSdError error = c.write ? yora_hal_sdmmc_write_blocks(data.data(), 8, 4, 10)
                                       : yora_hal_sdmmc_read_blocks(data.data(), 8, 4, 10);
        EXPECT_EQ(error, c.expected);
        EXPECT_FALSE(yora_hal_sd_alive());
        EXPECT_EQ(disk_status(0), STA_NOINIT);
        EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, data.data()), RES_NOTRDY);
        YoraHalSdInfo info;
        EXPECT_EQ(yora_hal_sdmmc_get_card_info(&info), YoraHalSdErrorCardAbsent);
        yora_hal_sdmmc_host_attach(nullptr);
        sdcard_model_free(card_);
        // Cleared so that TearDown, or the next insert, does not work with a card already freed.
        card_ = nullptr;
    }
}

TEST_F(SdDiskTest, EmptySlotOrPulledCardDoesNotComeUp) {
    EXPECT_NE(yora_hal_sdmmc_init_card(), YoraHalSdErrorNone);
    SdCardConfig config;
    // Here the fault is in place from the start, so the bring-up itself meets it.
    config.faults.removed = true;
    insert(config);
    EXPECT_NE(yora_hal_sdmmc_init_card(), YoraHalSdErrorNone);
    EXPECT_FALSE(yora_hal_sd_alive());
}

TEST_F(SdDiskTest, CardInfoCarriesTheIdentity) {
    SdCardConfig config;
    config.identity.product_serial_number = 0xCAFE0001;
    config.identity.manufacturing_year = 2022;
    insert(config);
    ASSERT_EQ(yora_hal_sdmmc_init_card(), YoraHalSdErrorNone);
    YoraHalSdInfo info;
    ASSERT_EQ(yora_hal_sdmmc_get_card_info(&info), YoraHalSdErrorNone);
    EXPECT_EQ(info.logical_block_count, kBlocks);
    EXPECT_EQ(info.logical_block_size, 512u);
    // 256 blocks is no size for a high-capacity card: the model is a standard-capacity one.
    EXPECT_EQ(info.type, YoraHalSdTypeSC);
    EXPECT_EQ(info.product_serial_number, 0xCAFE0001u);
    EXPECT_EQ(info.manufacturing_year, 2022);
    // Not set above, so this is the model's default identity.
    EXPECT_STREQ(info.oem_id, "YR");
}

}  // namespace
