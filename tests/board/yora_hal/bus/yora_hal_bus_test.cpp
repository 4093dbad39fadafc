// Peripheral clock gating on the clock controller model, seen through the
// peripherals' own models: unclocked a peripheral ignores its registers,
// enabled it takes them, reset it loses them, disabled it is held in reset
// with no clock. APB state mismatches and values naming no peripheral are
// fatal.
#include "yora_hal_bus.h"

#include <gtest/gtest.h>

#include "chip_i2c.h"
#include "chip_i2c_host.h"
#include "chip_rcc_host.h"
#include "chip_rng.h"
#include "chip_spi.h"
#include "chip_spi_host.h"
#include "chip_usart.h"
#include "device_run.h"

namespace {

// Drives the bus calls inside simulated device runs and judges them by the clock controller's
// registers and by whether a peripheral's own register holds a value. A table gives each
// peripheral one such register and its gate bit, and a single test walks all of them through
// unclocked, enabled, reset and disabled. The other tests cover the AHB gates and the misuse that
// must crash. Every run starts from fresh(), since the models' state outlives a run.
uint32_t rcc(uint32_t offset) { return chip_rcc_read(ChipRccBlockRcc, offset); }

void fresh() {
    chip_rcc_host_configure({});
    chip_rcc_host_reset();
    chip_spi_host_reset();
    chip_i2c_host_reset();
}

// One register of each peripheral that keeps what is written while the
// peripheral is idle, and the bit that gates it.
struct Peripheral {
    const char* name;
    YoraHalBus bus;
    // Offset of the reset register and the bit in it; the enable register uses the same bit,
    // CHIP_RCC_ENR_FROM_RSTR further on.
    uint32_t rstr, bit;
    // Plain function pointers, so the table's lambdas cannot capture and each names its own
    // register.
    void (*write)(uint32_t value);
    uint32_t (*read)();
    // Must not be zero, because zero is what the register reads when the write was ignored or
    // lost, and must read back unchanged.
    uint32_t value;
};

const Peripheral kPeripherals[] = {
    {"SPI1", YoraHalBusSPI1, CHIP_RCC_APB2RSTR, 12, [](uint32_t v) { chip_spi_reg_write(ChipSpi1, CHIP_SPI_CFG1, v); },
     [] { return chip_spi_reg_read(ChipSpi1, CHIP_SPI_CFG1); }, 0x70000007u},
    {"SPI2", YoraHalBusSPI2, CHIP_RCC_APB1RSTR1, 14, [](uint32_t v) { chip_spi_reg_write(ChipSpi2, CHIP_SPI_CFG1, v); },
     [] { return chip_spi_reg_read(ChipSpi2, CHIP_SPI_CFG1); }, 0x70000007u},
    {"USART1", YoraHalBusUSART1, CHIP_RCC_APB2RSTR, 14, [](uint32_t v) { chip_usart_reg_write(ChipUsart1, CHIP_USART_BRR, v); },
     [] { return chip_usart_reg_read(ChipUsart1, CHIP_USART_BRR); }, 1389},
    {"USART6", YoraHalBusUSART6, CHIP_RCC_APB1RSTR1, 25, [](uint32_t v) { chip_usart_reg_write(ChipUsart6, CHIP_USART_CR2, v); },
     [] { return chip_usart_reg_read(ChipUsart6, CHIP_USART_CR2); }, 0x2000u},
    {"I2C1", YoraHalBusI2C1, CHIP_RCC_APB1RSTR1, 21, [](uint32_t v) { chip_i2c1_reg_write(CHIP_I2C_TIMINGR, v); },
     [] { return chip_i2c1_reg_read(CHIP_I2C_TIMINGR); }, 0x10F02A89u},
    {"RNG", YoraHalBusRNG, CHIP_RCC_AHB2RSTR1, 18, [](uint32_t v) { chip_rng_write(ChipRngBlockRng, CHIP_RNG_CR, v); },
     [] { return chip_rng_read(ChipRngBlockRng, CHIP_RNG_CR); }, 1u << 3},
};

TEST(YoraHalBus, EachPeripheralWorksOnlyClockedAndLosesItsRegistersOnReset) {
    for(const Peripheral& p : kPeripherals) {
        SCOPED_TRACE(p.name);
        fresh();
        // For SPI1, bit 12 gives mask 0x1000. SPI1 and USART1 share their registers, so only the
        // masked bit is compared.
        const uint32_t enr = p.rstr + CHIP_RCC_ENR_FROM_RSTR, mask = 1u << p.bit;
        // Snapshots are taken inside the run and compared after it, once the run is known to have
        // ended normally.
        struct Seen {
            uint32_t enr, rstr, reg;
        } unclocked{}, enabled{}, after_reset{}, disabled{};
        auto look = [&] { return Seen{rcc(enr) & mask, rcc(p.rstr) & mask, p.read()}; };
        const DeviceRun r = device_run([&] {
            // Written with the clock still off; the zero read back shows that the write was
            // dropped.
            p.write(p.value);
            unclocked = look();
            yora_hal_bus_enable(p.bus);
            p.write(p.value);
            enabled = look();
            yora_hal_bus_reset(p.bus);
            after_reset = look();
            // Written again after the reset, so that the zero seen after the disable is the
            // disable's own doing.
            p.write(p.value);
            yora_hal_bus_disable(p.bus);
            disabled = look();
        });
        ASSERT_EQ(r.end, SimKernelEndHalted) << r.crash();
        // The APB ones start held in reset (the early set-up's bus step); RNG's bus is left alone.
        EXPECT_EQ(unclocked.enr, 0u);
        EXPECT_EQ(unclocked.rstr, p.bus == YoraHalBusRNG ? 0u : mask);
        EXPECT_EQ(unclocked.reg, 0u);
        EXPECT_EQ(enabled.enr, mask);
        EXPECT_EQ(enabled.rstr, 0u);
        EXPECT_EQ(enabled.reg, p.value);
        // The reset is a pulse: the clock stays on and the reset bit is clear again afterwards.
        EXPECT_EQ(after_reset.enr, mask);
        EXPECT_EQ(after_reset.rstr, 0u);
        EXPECT_EQ(after_reset.reg, 0u);
        EXPECT_EQ(disabled.enr, 0u);
        // This holds for RNG too, although it began out of reset.
        EXPECT_EQ(disabled.rstr, mask);
        EXPECT_EQ(disabled.reg, 0u);
    }
}

TEST(YoraHalBus, AhbGatesCarryNoStateCheckAndAMemoryOnlyGates) {
    fresh();
    const DeviceRun ahb = device_run([] {
        // SDMMC1 is enabled while not held in reset, which is fatal for an APB peripheral, as the
        // I2C1 case below shows.
        yora_hal_bus_enable(YoraHalBusSDMMC1);
        yora_hal_bus_enable(YoraHalBusBKPSRAM);
        yora_hal_bus_reset(YoraHalBusBKPSRAM);
    });
    ASSERT_EQ(ahb.end, SimKernelEndHalted) << ahb.crash();
    // The whole register is compared, so the run must have clocked nothing else on this bus.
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
             // Puts the APB peripherals in reset, the state the first enable needs; the second
             // then finds USART1 already running.
             yora_hal_bus_init_early();
             yora_hal_bus_enable(YoraHalBusUSART1);
             yora_hal_bus_enable(YoraHalBusUSART1);
         }},
        {"enabling an APB peripheral that is not in reset",
         [] {
             // Takes the whole group out of reset by hand while I2C1's clock is still off.
             chip_rcc_write(ChipRccBlockRcc, CHIP_RCC_APB1RSTR1, 0);
             yora_hal_bus_enable(YoraHalBusI2C1);
         }},
        {"disabling an APB peripheral that is off", [] {
             yora_hal_bus_init_early();
             yora_hal_bus_disable(YoraHalBusSPI1);
         }},
        {"disabling one still in reset",
         [] {
             yora_hal_bus_init_early();
             // Turns on the clock alone, leaving LPUART1 clocked but in reset, a mix that neither
             // enable nor disable produces.
             chip_rcc_write(ChipRccBlockRcc, CHIP_RCC_APB3RSTR + CHIP_RCC_ENR_FROM_RSTR, 1u << 6);
             yora_hal_bus_disable(YoraHalBusLPUART1);
         }},
        {"the end value", [] { yora_hal_bus_enable(YoraHalBusMAX); }},
        {"a value between groups", [] { yora_hal_bus_reset(YoraHalBus(48)); }},
        {"zero", [] { yora_hal_bus_disable(YoraHalBus(0)); }},
    };
    DeviceRunOptions o;
    // A failed check ends the run in a restart, so that is the expected end here.
    o.expect = SimKernelEndRestarted;
    for(const Case& c : cases) {
        // Needed for each case, since a crashed run leaves its registers as they were, such as
        // USART1 still enabled.
        fresh();
        const DeviceRun r = device_run(c.body, o);
        EXPECT_EQ(r.crash(), "[CRASH][Tester] yora_check failed") << c.what;
    }
    // Leaves the models in their reset state for whichever test runs next.
    fresh();
}

}  // namespace
