// The SD/MMC host against the card model at the command level: which card
// kind the sequence finds and what it reads from its registers, the bus width
// and clock it chooses, block transfers at the card's edges in both address
// modes, and the ranges it must refuse.
#include "yora_hal_sdmmc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chip_sdmmc_host.h"
#include "sdcard_model.h"
#include "yora_hal_sdmmc_host.h"

namespace {

constexpr uint32_t kImageBlocks = 4096;
constexpr uint64_t kGiB = 1ull << 30;

class YoraHalSdmmcTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = (std::filesystem::temp_directory_path() / ("sdmmc_" + std::to_string(::getpid()) + ".img")).string();
        std::ofstream out(path_, std::ios::binary);
        for(uint32_t b = 0; b < kImageBlocks; b++) {
            std::string block(512, static_cast<char>(b));
            block[1] = static_cast<char>(b >> 8);
            out << block;
        }
    }
    void TearDown() override {
        yora_hal_sdmmc_host_attach(nullptr);
        sdcard_model_free(card_);
        std::filesystem::remove(path_);
    }
    SdCardModel* insert(const SdCardConfig& config) {
        yora_hal_sdmmc_host_attach(nullptr);
        sdcard_model_free(card_);
        std::string error;
        card_ = sdcard_model_open_image(path_.c_str(), config, &error);
        EXPECT_NE(card_, nullptr) << error;
        yora_hal_sdmmc_host_attach(card_);
        yora_hal_sdmmc_init(false);
        return card_;
    }
    static SdCardConfig of(SdCardKind kind, uint64_t bytes = 0) {
        SdCardConfig c;
        c.kind = kind;
        c.capacity_blocks = bytes / 512;
        return c;
    }
    std::string path_;
    SdCardModel* card_ = nullptr;
};

// Block b of the image starts with b's low and high bytes.
void expect_block(const uint8_t* data, uint32_t block, const char* what) {
    EXPECT_EQ(data[0], uint8_t(block)) << what << " block " << block;
    EXPECT_EQ(data[1], uint8_t(block >> 8)) << what << " block " << block;
}

// Real sizes: each card's registers must give its exact block count. A 4 GB
// standard-capacity card's byte product is 2^32, which a 32-bit product
// turned into 0.
TEST_F(YoraHalSdmmcTest, IdentifiesEachCardKindAndItsCapacity) {
    struct Case {
        const char* what;
        SdCardConfig config;
        YoraHalSdType type;
        YoraHalSdVersion version;
        YoraHalSdSpeed speed;
        uint32_t blocks;
        uint32_t clock_hz;
        bool sd_sequence;  // the eMMC sequence went first, then the SD one found the card
    } cases[] = {
        {"2 GB SD v1", of(SdCardKindSdV1, 2 * kGiB), YoraHalSdTypeSC, YoraHalSdVersion1, YoraHalSdSpeedNormal,
         4194304, 20000000, 1 == 1},
        {"4 GB standard capacity", of(SdCardKindSdsc, 4 * kGiB), YoraHalSdTypeSC, YoraHalSdVersion2,
         YoraHalSdSpeedNormal, 8388608, 20000000, 1 == 1},
        {"32 GB SDHC", of(SdCardKindSdhc, 32 * kGiB), YoraHalSdTypeHCXC, YoraHalSdVersion2, YoraHalSdSpeedHigh,
         67108864, 20000000, 1 == 1},
        {"64 GB SDXC", of(SdCardKindSdxc, 64 * kGiB), YoraHalSdTypeHCXC, YoraHalSdVersion2, YoraHalSdSpeedHigh,
         134217728, 20000000, 1 == 1},
        {"8 GB eMMC", of(SdCardKindEmmc, 8 * kGiB), YoraHalSdTypeMMCHighCapacity, YoraHalSdVersion2,
         YoraHalSdSpeedNormal, 16777216, 40000000, 0 == 1},
        {"1 GB eMMC", of(SdCardKindEmmc, 1 * kGiB), YoraHalSdTypeMMCLowCapacity, YoraHalSdVersion2,
         YoraHalSdSpeedNormal, 2097152, 40000000, 0 == 1},
    };
    for(const Case& c : cases) {
        SdCardModel* card = insert(c.config);
        ASSERT_EQ(yora_hal_sdmmc_init_card(), YoraHalSdErrorNone) << c.what;
        YoraHalSdInfo info;
        ASSERT_EQ(yora_hal_sdmmc_get_card_info(&info), YoraHalSdErrorNone) << c.what;
        EXPECT_EQ(info.type, c.type) << c.what;
        EXPECT_EQ(info.version, c.version) << c.what;
        EXPECT_EQ(info.speed, c.speed) << c.what;
        EXPECT_EQ(info.logical_block_count, c.blocks) << c.what;
        EXPECT_EQ(info.logical_block_size, 512u) << c.what;
        EXPECT_EQ(info.product_serial_number, 0x5D0C0A12u) << c.what;
        EXPECT_EQ(info.manufacturing_month, 6) << c.what;
        EXPECT_EQ(yora_hal_sdmmc_card_clock_hz(), c.clock_hz) << c.what;
        EXPECT_EQ(chip_sdmmc_host_bus().bus_width, 4) << c.what;
        EXPECT_EQ(sdcard_model_bus_width(card), 4) << c.what;
        EXPECT_EQ(sdcard_model_command_count(card, 1) > 0, true) << c.what;
        EXPECT_EQ(sdcard_model_command_count(card, 41) > 0, c.sd_sequence) << c.what;
        if(c.type != YoraHalSdTypeMMCHighCapacity && c.type != YoraHalSdTypeMMCLowCapacity) {
            EXPECT_STREQ(info.oem_id, "YR") << c.what;
            EXPECT_EQ(info.manufacturing_year, 2023) << c.what;
        }
        // The first and a middle block read back; past the image the card reads zeros.
        std::vector<uint8_t> data(512);
        ASSERT_EQ(yora_hal_sdmmc_read_blocks(data.data(), 1, 1, 10), YoraHalSdErrorNone) << c.what;
        expect_block(data.data(), 1, c.what);
        ASSERT_EQ(yora_hal_sdmmc_read_blocks(data.data(), c.blocks - 1, 1, 10), YoraHalSdErrorNone) << c.what;
        EXPECT_EQ(data[0], 0) << c.what;
    }
}

// Bus width and clock: the host goes to 4 bits only once the card did, and a
// card that only reports a UHS grade is still in default speed (25 MHz at most).
TEST_F(YoraHalSdmmcTest, BusWidthAndClockFollowTheCard) {
    SdCardConfig refuses = of(SdCardKindSdhc);
    refuses.refuses_bus_width = true;
    SdCardConfig no_wide = of(SdCardKindSdhc);
    no_wide.scr_4bit = false;
    SdCardConfig uhs = of(SdCardKindSdhc);
    uhs.uhs_speed_grade = true;
    SdCardConfig sdsc = of(SdCardKindSdsc);
    struct Case {
        const char* what;
        SdCardConfig config;
        uint8_t width;
        YoraHalSdSpeed speed;
    } cases[] = {
        {"ACMD6 refused", refuses, 1, YoraHalSdSpeedHigh},
        {"SCR without 4-bit", no_wide, 1, YoraHalSdSpeedHigh},
        {"UHS grade", uhs, 4, YoraHalSdSpeedUltraHigh},
        {"standard capacity", sdsc, 4, YoraHalSdSpeedNormal},
    };
    for(const Case& c : cases) {
        SdCardModel* card = insert(c.config);
        ASSERT_EQ(yora_hal_sdmmc_init_card(), YoraHalSdErrorNone) << c.what;
        YoraHalSdInfo info;
        ASSERT_EQ(yora_hal_sdmmc_get_card_info(&info), YoraHalSdErrorNone);
        EXPECT_EQ(info.speed, c.speed) << c.what;
        EXPECT_EQ(sdcard_model_bus_width(card), c.width) << c.what;
        EXPECT_EQ(chip_sdmmc_host_bus().bus_width, c.width) << c.what;
        EXPECT_LE(yora_hal_sdmmc_card_clock_hz(), 25000000u) << c.what;
        std::vector<uint8_t> data(3 * 512);
        ASSERT_EQ(yora_hal_sdmmc_read_blocks(data.data(), 40, 3, 10), YoraHalSdErrorNone) << c.what;
        for(uint32_t i = 0; i < 3; i++) expect_block(data.data() + 512 * i, 40 + i, c.what);
    }
}

TEST_F(YoraHalSdmmcTest, CardThatAnswersNothingIsNotAlive) {
    SdCardConfig removed;
    removed.faults.removed = true;
    insert(removed);
    EXPECT_NE(yora_hal_sdmmc_init_card(), YoraHalSdErrorNone);
    EXPECT_FALSE(yora_hal_sd_alive());
    YoraHalSdInfo info;
    EXPECT_EQ(yora_hal_sdmmc_get_card_info(&info), YoraHalSdErrorCardAbsent);
}

// Single and multiple blocks at the first, a middle and the last block, in
// both address modes, from aligned and unaligned buffers; what is written
// reads back through the card. An unaligned buffer goes one block at a time.
TEST_F(YoraHalSdmmcTest, TransfersAtTheEdgesInBothAddressModes) {
    for(SdCardKind kind : {SdCardKindSdsc, SdCardKindSdhc, SdCardKindEmmc}) {
        SdCardModel* card = insert(of(kind));
        ASSERT_EQ(yora_hal_sdmmc_init_card(), YoraHalSdErrorNone) << kind;
        for(uint32_t first : {0u, kImageBlocks / 2, kImageBlocks - 3}) {
            for(uint32_t count : {1u, 3u}) {
                for(size_t offset : {size_t(0), size_t(1)}) {
                    std::vector<uint8_t> buffer(3 * 512 + 4);
                    uint8_t* data = buffer.data() + offset;
                    const uint32_t reads_before = sdcard_model_command_count(card, 17);
                    ASSERT_EQ(yora_hal_sdmmc_read_blocks(data, first, count, 10), YoraHalSdErrorNone);
                    for(uint32_t i = 0; i < count; i++) expect_block(data + 512 * i, first + i, "read");
                    if(offset != 0) EXPECT_EQ(sdcard_model_command_count(card, 17) - reads_before, count);
                    for(uint32_t i = 0; i < count * 512; i++) data[i] = uint8_t(i * 7 + first + kind);
                    ASSERT_EQ(yora_hal_sdmmc_write_blocks(data, first, count, 10), YoraHalSdErrorNone);
                    std::vector<uint8_t> back(count * 512);
                    ASSERT_EQ(sdcard_model_read(card, first, count, back.data()).result, SdCardResultOk);
                    EXPECT_EQ(0, memcmp(back.data(), data, back.size())) << kind << " " << first << " " << count;
                    // Put the pattern back for the next case.
                    for(uint32_t i = 0; i < count; i++) {
                        std::fill(back.begin() + 512 * i, back.begin() + 512 * (i + 1), uint8_t(first + i));
                        back[512 * i + 1] = uint8_t((first + i) >> 8);
                    }
                    ASSERT_EQ(sdcard_model_write(card, first, count, back.data()).result, SdCardResultOk);
                }
            }
        }
        EXPECT_TRUE(yora_hal_sd_alive());
    }
}

// A range past the card's end is refused before the card is asked, and the
// card stays alive; the sum is taken in 64 bits, so a range that wraps past
// 2^32 blocks onto the card's start is refused too.
TEST_F(YoraHalSdmmcTest, RangesPastTheEndAreRefused) {
    SdCardModel* card = insert(of(SdCardKindSdxc, 2048 * kGiB - 1024 * 512));
    ASSERT_EQ(yora_hal_sdmmc_init_card(), YoraHalSdErrorNone);
    YoraHalSdInfo info;
    ASSERT_EQ(yora_hal_sdmmc_get_card_info(&info), YoraHalSdErrorNone);
    ASSERT_EQ(info.logical_block_count, 0xFFFFFC00u);
    std::vector<uint8_t> data(0x200 * 512);
    const uint32_t reads = sdcard_model_command_count(card, 18);
    struct Case {
        uint32_t address, count;
    } cases[] = {{0xFFFFFBFFu, 2}, {0xFFFFFC00u, 1}, {0xFFFFFF00u, 0x200}, {0xFFFFFFFFu, 1}};
    for(const Case& c : cases) {
        EXPECT_EQ(yora_hal_sdmmc_read_blocks(data.data(), c.address, c.count, 10), YoraHalSdErrorParam) << c.address;
        EXPECT_EQ(yora_hal_sdmmc_write_blocks(data.data(), c.address, c.count, 10), YoraHalSdErrorParam) << c.address;
        EXPECT_TRUE(yora_hal_sd_alive());
    }
    EXPECT_EQ(sdcard_model_command_count(card, 18), reads);
    EXPECT_EQ(yora_hal_sdmmc_read_blocks(data.data(), 0xFFFFFBFFu, 1, 10), YoraHalSdErrorNone);
    EXPECT_EQ(yora_hal_sdmmc_read_blocks(data.data(), 0, 0, 10), YoraHalSdErrorNone);
}

}  // namespace
