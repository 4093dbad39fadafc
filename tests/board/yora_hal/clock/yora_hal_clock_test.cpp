// The clock tree on the clock controller model: the set-up ends on PLL1 from
// the crystal (M 1, N 10, R 1) at 160 MHz with 4 wait states, voltage range 1
// and SysTick's interrupt back on; the peripherals' kernel clock is checked
// against that configuration; a crystal that never starts is fatal with its
// name instead of a boot that waits for ever. A crystal that stops later is
// caught by its clock security system: the HSE's NMI and the LSE's tamper
// interrupt log the failure and reset, or re-arm when the LSE still runs.
#include "yora_hal_clock.h"

#include <gtest/gtest.h>

#include "chip_rcc_host.h"
#include "chip_rtc.h"
#include "device_run.h"
#include "sim_device.h"
#include "kernel.h"
#include "yora_hal_interrupt.h"

namespace {

uint32_t rcc(uint32_t offset) { return chip_rcc_read(ChipRccBlockRcc, offset); }

TEST(YoraHalClock, SetUpEndsOnPll1AtOneHundredSixtyMegahertz) {
    chip_rcc_host_configure({});
    chip_rcc_host_reset();
    uint32_t sdmmc = 0, sai = 0;
    const DeviceRun r = device_run([&] {
        yora_hal_clock_init();
        sdmmc = yora_hal_clock_get_freq(YoraHalClockHwSdMmc12);
        sai = yora_hal_clock_get_freq(YoraHalClockHwSAI1);
    });
    ASSERT_EQ(r.end, SimKernelEndHalted) << r.crash();
    EXPECT_TRUE(device_log_has(device_log_lines(r.log), "I [YoraHalClock] Init OK"));
    EXPECT_EQ(chip_rcc_host_core_clock_hz(), 160000000u);
    EXPECT_TRUE(chip_rcc_host_systick_interrupt());
    EXPECT_EQ(sdmmc, 160000000u);
    EXPECT_EQ(sai, 160000000u);
    const uint32_t cfgr = rcc(CHIP_RCC_PLL1CFGR), divr = rcc(CHIP_RCC_PLL1DIVR);
    EXPECT_EQ(cfgr & CHIP_RCC_PLL1CFGR_SRC_MASK, CHIP_RCC_PLL1CFGR_SRC_HSE);
    EXPECT_EQ(cfgr & CHIP_RCC_PLL1CFGR_RGE_MASK, CHIP_RCC_PLL1CFGR_RGE_8_16);
    EXPECT_EQ((cfgr & CHIP_RCC_PLL1CFGR_M_MASK) >> CHIP_RCC_PLL1CFGR_M_SHIFT, 0u);   // M = 1
    EXPECT_TRUE((cfgr & CHIP_RCC_PLL1CFGR_PEN) && (cfgr & CHIP_RCC_PLL1CFGR_REN));
    EXPECT_EQ(divr & CHIP_RCC_PLL1DIVR_N_MASK, 9u);                                  // N = 10
    EXPECT_EQ((divr & CHIP_RCC_PLL1DIVR_R_MASK) >> CHIP_RCC_PLL1DIVR_R_SHIFT, 0u);   // R = 1
    EXPECT_EQ((rcc(CHIP_RCC_CFGR1) >> CHIP_RCC_CFGR1_SWS_SHIFT) & 3u, CHIP_RCC_CFGR1_SW_PLL1);
    EXPECT_EQ(rcc(CHIP_RCC_CFGR2) & (CHIP_RCC_CFGR2_HPRE_MASK | CHIP_RCC_CFGR2_PPRE_MASK), 0u);
    EXPECT_EQ(chip_rcc_read(ChipRccBlockFlash, CHIP_FLASH_ACR) & CHIP_FLASH_ACR_LATENCY_MASK, 4u);
    EXPECT_EQ(chip_rcc_read(ChipRccBlockPwr, CHIP_PWR_VOSR) & CHIP_PWR_VOSR_VOS_MASK, CHIP_PWR_VOSR_VOS_RANGE1);
    EXPECT_TRUE(rcc(CHIP_RCC_CR_OFFSET) & CHIP_RCC_CR_HSIRDY);
    EXPECT_TRUE(rcc(CHIP_RCC_CR_OFFSET) & CHIP_RCC_CR_MSIKRDY);
}

TEST(YoraHalClock, FailuresAreFatalWithTheirNames) {
    struct Case {
        const char* what;
        bool hse_dead;
        void (*body)();
        const char* crash;
    } cases[] = {
        {"a crystal that never starts", true, [] { yora_hal_clock_init(); }, "[CRASH][Tester] HSE start timeout"},
        {"an unknown peripheral", false,
         [] {
             yora_hal_clock_init();
             (void)yora_hal_clock_get_freq(YoraHalClockHw(2));
         },
         "[CRASH][Tester] Unknown hardware"},
        {"PLL1 at another multiplier", false,
         [] {
             yora_hal_clock_init();
             chip_rcc_write(ChipRccBlockRcc, CHIP_RCC_PLL1DIVR, 19);
             (void)yora_hal_clock_get_freq(YoraHalClockHwSAI1);
         },
         "[CRASH][Tester] yora_check failed"},
    };
    DeviceRunOptions o;
    o.expect = SimKernelEndRestarted;
    for(const Case& c : cases) {
        ChipRccHostConfig config;
        config.hse_dead = c.hse_dead;
        chip_rcc_host_configure(config);
        chip_rcc_host_reset();
        const DeviceRun r = device_run(c.body, o);
        EXPECT_EQ(r.crash(), c.crash) << c.what;
    }
    chip_rcc_host_configure({});
    chip_rcc_host_reset();
}

// The model's crystal stops 50 ms in: the chip falls back to MSIS and the
// NMI resets; a crystal that stops before the detector is armed goes unseen.
TEST(YoraHalClock, AnHseThatStopsRaisesTheNmiWhichLogsAndResets) {
    ChipRccHostConfig config;
    config.hse_fails_at_ns = 50'000'000;
    chip_rcc_host_configure(config);
    chip_rcc_host_reset();
    DeviceRunOptions o;
    o.expect = SimKernelEndRestarted;
    bool ran_on = false;
    const DeviceRun r = device_run(
        [&] {
            yora_hal_clock_init();
            yora_delay_ms(100);
            ran_on = true;
        },
        o);
    EXPECT_FALSE(ran_on);
    EXPECT_EQ(r.message, "system reset");
    EXPECT_TRUE(device_log_has(device_log_lines(r.log), "E [YoraHalInterrupt] HSE CSS fired: resetting system"));
    EXPECT_EQ(rcc(CHIP_RCC_CIFR) & CHIP_RCC_CIFR_HSECSSF, 0u) << "flag left set";
    EXPECT_EQ((rcc(CHIP_RCC_CFGR1) >> CHIP_RCC_CFGR1_SWS_SHIFT) & 3u, 0u);

    chip_rcc_host_reset();
    const DeviceRun unarmed = device_run([] {
        chip_rcc_write(ChipRccBlockRcc, CHIP_RCC_CR_OFFSET, CHIP_RCC_CR_HSEON);
        yora_delay_ms(100);
    });
    EXPECT_EQ(unarmed.end, SimKernelEndHalted) << unarmed.crash();
    chip_rcc_host_configure({});
    chip_rcc_host_reset();
}

// The tamper line carries the LSE detector's failure: a dead crystal resets,
// a running one is armed again and the run goes on.
TEST(YoraHalClock, TheLseFailureInterruptResetsOnlyWhenTheCrystalIsDead) {
    constexpr uint32_t kTampLine = 4;
    struct Case {
        const char* what;
        bool stop_crystal;
        SimKernelEnd end;
        const char* line;
    } cases[] = {
        {"dead", true, SimKernelEndRestarted, "E [YoraHalInterrupt] LSE CSS fired: resetting system"},
        {"alive", false, SimKernelEndHalted, "E [YoraHalInterrupt] LSE CSS fired: but LSE is alive"},
    };
    for(const Case& c : cases) {
        chip_rcc_host_configure({});
        chip_rcc_host_reset();
        DeviceRunOptions o;
        o.expect = c.end;
        uint32_t bdcr = 0;
        const DeviceRun r = device_run(
            [&] {
                // The backup domain takes writes, as the boot-flag store's early set-up leaves it.
                chip_rtc_write(ChipRtcBlockPwr, CHIP_PWR_DBPR, CHIP_PWR_DBPR_DBP);
                yora_hal_clock_init();
                yora_hal_interrupt_init();
                if(c.stop_crystal) {
                    chip_rtc_write(ChipRtcBlockRcc, CHIP_RCC_BDCR,
                                   chip_rtc_read(ChipRtcBlockRcc, CHIP_RCC_BDCR) & ~CHIP_RCC_BDCR_LSEON);
                }
                sim_irq_raise(kTampLine);
                yora_delay_ms(1);
                bdcr = chip_rtc_read(ChipRtcBlockRcc, CHIP_RCC_BDCR);
            },
            o);
        EXPECT_TRUE(device_log_has(device_log_lines(r.log), c.line)) << c.what << "\n" << r.log;
        if(!c.stop_crystal) EXPECT_TRUE(bdcr & CHIP_RCC_BDCR_LSECSSON) << "detector not armed again";
    }
}

}  // namespace
