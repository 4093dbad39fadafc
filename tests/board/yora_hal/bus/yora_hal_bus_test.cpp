// Peripheral clock gating on the clock controller model, seen through SPI1's
// controller model: enabled it takes its registers, reset it loses them,
// disabled it is held in reset with no clock. APB state mismatches and values
// naming no peripheral are fatal.
#include "yora_hal_bus.h"

#include <gtest/gtest.h>

#include "chip_rcc_host.h"
#include "chip_spi.h"
#include "chip_spi_host.h"
#include "device_run.h"

namespace {

uint32_t rcc(uint32_t offset) { return chip_rcc_read(ChipRccBlockRcc, offset); }
constexpr uint32_t kSpi1 = 1u << 12;
constexpr uint32_t kApb2Enr = CHIP_RCC_APB2RSTR + CHIP_RCC_ENR_FROM_RSTR;

void fresh() {
    chip_rcc_host_configure({});
    chip_rcc_host_reset();
    chip_spi_host_reset();
}

TEST(YoraHalBus, EnableClocksResetClearsRegistersDisableHoldsInReset) {
    fresh();
    struct Seen {
        uint32_t enr, rstr, cfg1;
    } early{}, enabled{}, after_reset{}, disabled{};
    auto look = [] { return Seen{rcc(kApb2Enr), rcc(CHIP_RCC_APB2RSTR), chip_spi_reg_read(ChipSpi1, CHIP_SPI_CFG1)}; };
    const DeviceRun r = device_run([&] {
        yora_hal_bus_init_early();
        chip_spi_reg_write(ChipSpi1, CHIP_SPI_CFG1, 0x70000007u);  // no clock: ignored
        early = look();
        yora_hal_bus_enable(YoraHalBusSPI1);
        chip_spi_reg_write(ChipSpi1, CHIP_SPI_CFG1, 0x70000007u);
        enabled = look();
        yora_hal_bus_reset(YoraHalBusSPI1);
        after_reset = look();
        yora_hal_bus_disable(YoraHalBusSPI1);
        disabled = look();
    });
    ASSERT_EQ(r.end, SimKernelEndHalted) << r.crash();
    EXPECT_EQ(early.enr, 0u);
    EXPECT_EQ(early.rstr, 0xFFFFFFFFu);
    EXPECT_EQ(early.cfg1, 0u);
    EXPECT_EQ(enabled.enr, kSpi1);
    EXPECT_EQ(enabled.rstr, ~kSpi1);
    EXPECT_EQ(enabled.cfg1, 0x70000007u);
    EXPECT_EQ(after_reset.enr, kSpi1);
    EXPECT_EQ(after_reset.rstr, ~kSpi1);
    EXPECT_EQ(after_reset.cfg1, 0u);
    EXPECT_EQ(disabled.enr, 0u);
    EXPECT_EQ(disabled.rstr, 0xFFFFFFFFu);
    // AHB peripherals carry no state check; a memory with no reset bit only gates.
    const DeviceRun ahb = device_run([] {
        yora_hal_bus_enable(YoraHalBusSDMMC1);
        yora_hal_bus_enable(YoraHalBusBKPSRAM);
        yora_hal_bus_reset(YoraHalBusBKPSRAM);
    });
    ASSERT_EQ(ahb.end, SimKernelEndHalted) << ahb.crash();
    EXPECT_EQ(rcc(CHIP_RCC_AHB2RSTR1 + CHIP_RCC_ENR_FROM_RSTR), 1u << 27);
    EXPECT_EQ(rcc(CHIP_RCC_AHB1RSTR + CHIP_RCC_ENR_FROM_RSTR), 1u << 28);
    EXPECT_EQ(rcc(CHIP_RCC_AHB1RSTR), 0u);
}

TEST(YoraHalBus, MisuseIsFatal) {
    struct Case {
        const char* what;
        void (*body)();
    } cases[] = {
        {"enabling an APB peripheral twice",
         [] {
             yora_hal_bus_init_early();
             yora_hal_bus_enable(YoraHalBusUSART1);
             yora_hal_bus_enable(YoraHalBusUSART1);
         }},
        {"enabling an APB peripheral that is not in reset", [] { yora_hal_bus_enable(YoraHalBusI2C1); }},
        {"disabling an APB peripheral that is off", [] {
             yora_hal_bus_init_early();
             yora_hal_bus_disable(YoraHalBusSPI1);
         }},
        {"disabling one still in reset",
         [] {
             yora_hal_bus_init_early();
             chip_rcc_write(ChipRccBlockRcc, CHIP_RCC_APB3RSTR + CHIP_RCC_ENR_FROM_RSTR, 1u << 6);
             yora_hal_bus_disable(YoraHalBusLPUART1);
         }},
        {"the end value", [] { yora_hal_bus_enable(YoraHalBusMAX); }},
        {"a value between groups", [] { yora_hal_bus_reset(YoraHalBus(48)); }},
        {"zero", [] { yora_hal_bus_disable(YoraHalBus(0)); }},
    };
    DeviceRunOptions o;
    o.expect = SimKernelEndRestarted;
    for(const Case& c : cases) {
        fresh();
        const DeviceRun r = device_run(c.body, o);
        EXPECT_EQ(r.crash(), "[CRASH][Tester] yora_check failed") << c.what;
    }
    fresh();
}

}  // namespace
