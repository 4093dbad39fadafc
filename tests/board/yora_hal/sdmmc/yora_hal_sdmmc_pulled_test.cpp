// Block transfers on the running kernel while the card leaves the slot, at
// every moment of a multi-block transfer: the transfer fails, and nothing the
// interrupt signalled is left behind for the flag it used (the driver's own,
// or one made for the transfer) or for the next transfer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device_run.h"
#include "sdcard_model.h"
#include "sim_device.h"
#include "yora_core.h"
#include "yora_hal_sdmmc.h"
#include "yora_hal_sdmmc_host.h"

namespace {

constexpr uint32_t kImageBlocks = 1024;
constexpr uint32_t kBlocks = 8;

SdCardModel* g_card = nullptr;

void set_removed(bool removed) {
    SdCardFaults faults = sdcard_model_config(g_card).faults;
    faults.removed = removed;
    sdcard_model_set_faults(g_card, faults);
}

void pull(void*) { set_removed(true); }

class YoraHalSdmmcPulled : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        path_ = (std::filesystem::temp_directory_path() / ("sdmmc_pulled_" + std::to_string(::getpid()) + ".img"))
                    .string();
        std::ofstream out(path_, std::ios::binary);
        for(uint32_t b = 0; b < kImageBlocks; b++) out << std::string(512, static_cast<char>(b));
        out.close();
        std::string error;
        g_card = sdcard_model_open_image(path_.c_str(), {}, &error);
        ASSERT_NE(g_card, nullptr) << error;
        yora_hal_sdmmc_host_attach(g_card);
    }
    void TearDown() override {
        yora_hal_sdmmc_host_attach(nullptr);
        sdcard_model_free(g_card);
        g_card = nullptr;
        std::filesystem::remove(path_);
    }
    std::string path_;
};

// A pull from just after the command to past the end of the data, in steps
// finer than a block, for reads and writes.
TEST_P(YoraHalSdmmcPulled, TransferFailsAndTheNextOneReadsTheCard) {
    const bool drivers_own_flag = GetParam();
    device_run([&] {
        yora_hal_sdmmc_init(drivers_own_flag);
        std::vector<uint8_t> data(kBlocks * 512);
        for(const bool write : {false, true}) {
            for(SimTimeNs after_ns = 0; after_ns < 400'000; after_ns += 7'000) {
                SCOPED_TRACE(std::string(write ? "write" : "read") + ", pulled after " + std::to_string(after_ns) +
                             " ns");
                set_removed(false);
                ASSERT_EQ(yora_hal_sdmmc_init_card(), YoraHalSdErrorNone);
                sim_event_schedule(sim_time_now_ns() + after_ns, pull, nullptr);
                const YoraHalSdError e = write ? yora_hal_sdmmc_write_blocks(data.data(), 16, kBlocks, 100)
                                               : yora_hal_sdmmc_read_blocks(data.data(), 16, kBlocks, 100);
                // Long enough for anything the interrupt left to the timer task.
                yora_delay_ms(2);
                EXPECT_NE(e, YoraHalSdErrorNone);

                // Back in the slot, the next transfer waits for its own data.
                set_removed(false);
                ASSERT_EQ(yora_hal_sdmmc_init_card(), YoraHalSdErrorNone);
                std::fill(data.begin(), data.end(), 0xEE);
                ASSERT_EQ(yora_hal_sdmmc_read_blocks(data.data(), 40, kBlocks, 100), YoraHalSdErrorNone);
                EXPECT_EQ(data[0], 40);
                EXPECT_EQ(data.back(), 40 + kBlocks - 1);
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Flags, YoraHalSdmmcPulled, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "DriversOwnFlag" : "FlagPerTransfer");
});

}  // namespace
