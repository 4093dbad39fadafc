// Undoing the early set-up before a jump to the chip's own bootloader: a
// board booted through main, then yora_hal_deinit_early from a start-up hook,
// leaves the clock and interrupt controllers as a reset leaves them: every
// APB group out of reset with no clock, the RTC's bus clock off, the GPIO
// ports and DMA controllers unclocked, the pin lines' interrupts off and
// SysTick without its interrupt.
#include <string>

#include "applications.h"
#include "chip_exti.h"
#include "chip_nvic.h"
#include "chip_rcc_host.h"
#include "main.h"
#include "sim_kernel.h"
#include "spine_fixture.h"
#include "yora_hal.h"

namespace {

void undo_and_stop() {
    yora_hal_deinit_early();
    sim_kernel_end(SimKernelEndHalted, "deinit done");
}

uint32_t enr(uint32_t rstr) { return chip_rcc_host_register(rstr + CHIP_RCC_ENR_FROM_RSTR); }

}  // namespace

extern "C" {
const CorvaneInternalApplication CORVANE_SERVICES[] = {{nullptr, nullptr, nullptr, 0, CorvaneInternalApplicationFlagDefault}};
const size_t CORVANE_SERVICES_COUNT = 0;
const CorvaneInternalOnStartHook CORVANE_ON_SYSTEM_START[] = {{undo_and_stop, 4096}};
const size_t CORVANE_ON_SYSTEM_START_COUNT = 1;
}

namespace {

TEST_F(SpineTest, DeinitEarlyLeavesTheChipAsAResetDoes) {
    chip_rcc_host_reset();
    sim_kernel_reset(nullptr);
    yora_device_main();
    ASSERT_EQ(sim_kernel_end_reason(), SimKernelEndHalted) << sim_kernel_end_message();
    ASSERT_STREQ(sim_kernel_end_message(), "deinit done");

    for(uint32_t rstr : {CHIP_RCC_APB1RSTR1, CHIP_RCC_APB1RSTR2, CHIP_RCC_APB2RSTR, CHIP_RCC_APB3RSTR}) {
        EXPECT_EQ(chip_rcc_host_register(rstr), 0u) << std::hex << rstr;
        EXPECT_EQ(enr(rstr), 0u) << std::hex << rstr << " (the RTC's bus clock is bit 21 of APB3)";
    }
    EXPECT_EQ(chip_rcc_host_register(CHIP_RCC_APB3SMENR_OFFSET) & (1u << 21), 0u);
    EXPECT_EQ(enr(CHIP_RCC_AHB2RSTR1) & 0x3FFu, 0u) << "GPIO ports";
    EXPECT_EQ(enr(CHIP_RCC_AHB1RSTR) & 1u, 0u) << "GPDMA1";
    EXPECT_EQ(enr(CHIP_RCC_AHB3RSTR) & (1u << 9), 0u) << "LPDMA1";
    for(uint32_t line = CHIP_EXTI_FIRST_IRQ; line < CHIP_EXTI_FIRST_IRQ + CHIP_EXTI_LINE_COUNT; ++line) {
        EXPECT_FALSE(chip_nvic_is_enabled(line)) << line;
    }
    EXPECT_FALSE(chip_rcc_host_systick_interrupt());
}

}  // namespace
