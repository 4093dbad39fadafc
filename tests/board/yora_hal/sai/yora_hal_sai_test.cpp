// The audio step on the SAI model: the divider and its logged error for the
// 160 MHz SAI clock, the amplifier held off, the block's bounded stop, and
// the DMA channel's interrupt reporting transfers and crashing on errors.
#include "yora_hal_sai.h"

#include <gtest/gtest.h>

#include <vector>

#include "chip_gpio_host.h"
#include "chip_rcc_host.h"
#include "chip_sai.h"
#include "chip_sai_host.h"
#include "device_run.h"
#include "sai_model.h"
#include "yora_hal_clock.h"
#include "yora_hal_dma.h"

namespace {

// Runs the SAI set-up on a simulated device against a register model, then checks the log, the
// registers and the pins it left. Each test passes run() a model configuration and a body; run()
// attaches a fresh model, starts the clock and the SAI on the device, keeps the set-up's result in
// ok, and then calls the body. The model stays attached after the run, so registers can still be
// read until the next run() or TearDown, which detach it before freeing it.
class YoraHalSaiTest : public ::testing::Test {
protected:
    void TearDown() override {
        chip_sai_host_attach(nullptr);
        sai_model_free(model);
    }
    // The body is called even when set-up returned false, so a test can inspect what a failed
    // set-up left behind.
    DeviceRun run(const SaiModelConfig& config, const std::function<void()>& after, DeviceRunOptions o = {}) {
        // A test may call run() several times; the previous model goes first, so no register state
        // carries over.
        if(model) {
            chip_sai_host_attach(nullptr);
            sai_model_free(model);
        }
        // Clock and pin state live outside the SAI model and are reset separately, or a pin set in
        // an earlier pass could satisfy this one's checks.
        chip_rcc_host_reset();
        chip_gpio_host_reset();
        model = sai_model_alloc(config);
        chip_sai_host_attach(model);
        return device_run(
            [&] {
                yora_hal_clock_init();
                ok = yora_hal_sai_init();
                after();
            },
            o);
    }
    SaiModel* model = nullptr;
    bool ok = false;
};

TEST_F(YoraHalSaiTest, SetsUpA44kTransmitterWithTheAmplifierOff) {
    for(bool left_running : {false, true}) {
        SCOPED_TRACE(left_running ? "block left running" : "block stopped");
        SaiModelConfig config;
        config.starts_enabled = left_running;
        // Starts as a value no channel has, so the check for 11 fails if the body never ran.
        uint32_t channel = UINT32_MAX;
        const DeviceRun r = run(config, [&] { channel = yora_hal_sai_dma_channel(); });
        ASSERT_EQ(r.end, SimKernelEndHalted) << r.crash();
        EXPECT_TRUE(ok);
        const auto lines = device_log_lines(r.log);
        // 160 MHz / (256 x 14) = 44 642 Hz, 1.23 % above 44.1 kHz.
        EXPECT_TRUE(device_log_has(lines, "I [YoraHalSAI] mckdiv: 14, real_freq: 44642")) << r.log;
        // 44642 - 44100 = 542, and 542 / 44100 = 1.23 %.
        EXPECT_TRUE(device_log_has(lines, "I [YoraHalSAI] error: 1.23%")) << r.log;
        EXPECT_TRUE(device_log_has(lines, "I [YoraHalSAI] yora_hal_sai_init done")) << r.log;

        const uint32_t acr1 = chip_sai_read(CHIP_SAI_ACR1);
        EXPECT_EQ((acr1 & CHIP_SAI_ACR1_MCKDIV_MASK) >> CHIP_SAI_ACR1_MCKDIV_SHIFT, 14u);
        EXPECT_EQ(acr1 & CHIP_SAI_ACR1_SAIEN, 0u) << "left playing";
        EXPECT_TRUE(acr1 & CHIP_SAI_ACR1_DMAEN);
        EXPECT_EQ(channel, 11u) << "the first channel handed out";
        // The control register is masked with the same bits as the status flags, and the
        // comparison is exact: an extra interrupt enabled within the mask fails as well as a
        // missing one.
        EXPECT_EQ(chip_sai_dma_read(channel, CHIP_SAI_DMA_CR) & CHIP_SAI_DMA_ALL_FLAGS,
                  CHIP_SAI_DMA_TC | CHIP_SAI_DMA_HT | CHIP_SAI_DMA_DTE | CHIP_SAI_DMA_ULE | CHIP_SAI_DMA_USE |
                      CHIP_SAI_DMA_TO);

        EXPECT_EQ(chip_gpio_host_mode(ChipGpioPortH, 3), ChipGpioModeOutput);
        EXPECT_EQ(chip_gpio_host_drive(ChipGpioPortH, 3), ChipGpioDrive::Low) << "amplifier on";
        for(uint8_t pin : {8, 9, 10}) {
            EXPECT_EQ(chip_gpio_host_mode(ChipGpioPortA, pin), ChipGpioModeAlternate) << "PA" << int(pin);
            EXPECT_EQ(chip_gpio_host_alternate(ChipGpioPortA, pin), 13u) << "PA" << int(pin);
        }
    }
}

TEST_F(YoraHalSaiTest, ABlockThatNeverStopsIsLoggedAndNothingMoreIsSetUp) {
    SaiModelConfig config;
    config.starts_enabled = true;
    config.never_stops = true;
    // Starts true so that a body that never ran fails the check below; the body clears it and ORs
    // in channels 0 to 11, which include the 11 a normal set-up gets.
    bool any_channel = true;
    const DeviceRun r = run(config, [&] {
        any_channel = false;
        for(uint32_t c = 0; c < 12; c++) any_channel |= yora_hal_dma_gpdma_channel_is_allocated(c);
    });
    ASSERT_EQ(r.end, SimKernelEndHalted) << r.crash();
    EXPECT_FALSE(ok);
    const auto lines = device_log_lines(r.log);
    EXPECT_TRUE(device_log_has(lines, "E [YoraHalSAI] yora_hal_sai_disable failed")) << r.log;
    EXPECT_FALSE(device_log_has(lines, "mckdiv")) << r.log;
    EXPECT_FALSE(device_log_has(lines, "yora_hal_sai_init done")) << r.log;
    EXPECT_FALSE(any_channel);
    EXPECT_EQ(chip_gpio_host_drive(ChipGpioPortH, 3), ChipGpioDrive::Low);
}

// At file scope because the callback captures nothing; it outlives a test, so the test clears it
// first.
std::vector<YoraHalSaiEvent> heard;

TEST_F(YoraHalSaiTest, TheDmaInterruptReportsTransfersAndCrashesOnErrors) {
    heard.clear();
    const DeviceRun r = run(SaiModelConfig{}, [] {
        yora_hal_sai_set_callback([](YoraHalSaiEvent e, void*) { heard.push_back(e); }, nullptr);
        const uint32_t channel = yora_hal_sai_dma_channel();
        chip_sai_host_dma_flags(channel, CHIP_SAI_DMA_HT);
        chip_sai_host_dma_flags(channel, CHIP_SAI_DMA_TC);
        // Each flag cleared by the handler: it does not come back.
        EXPECT_EQ(chip_sai_dma_read(channel, CHIP_SAI_DMA_SR) & CHIP_SAI_DMA_ALL_FLAGS, 0u);
    });
    ASSERT_EQ(r.end, SimKernelEndHalted) << r.crash();
    // Comparing the whole list checks order and count too: an event reported twice would fail.
    EXPECT_EQ(heard, (std::vector<YoraHalSaiEvent>{YoraHalSaiEventHalfTransfer, YoraHalSaiEventTransferComplete}));

    const struct {
        uint32_t flag;
        const char* text;
    } errors[] = {
        {CHIP_SAI_DMA_TO, "SAI DMA trigger overrun"},
        {CHIP_SAI_DMA_USE, "SAI DMA user setting error Hi"},
        {CHIP_SAI_DMA_ULE, "SAI DMA user setting error Lo"},
        {CHIP_SAI_DMA_DTE, "SAI DMA data transfer error"},
    };
    // A crash ends the device run, so each error flag gets its own run and a fresh set-up.
    for(const auto& e : errors) {
        SCOPED_TRACE(e.text);
        DeviceRunOptions o;
        o.expect = SimKernelEndRestarted;
        const uint32_t flag = e.flag;
        const DeviceRun crashed = run(SaiModelConfig{}, [flag] {
            chip_sai_host_dma_flags(yora_hal_sai_dma_channel(), flag);
        }, o);
        EXPECT_NE(crashed.crash().find(e.text), std::string::npos) << crashed.crash() << crashed.log;
    }
}

}  // namespace
