/*
 * Brings the board up in two stages and takes the first one down again before the image is left.
 * The early stage prepares the cycle counter, memory protection, clocks and bus gates, then the
 * drivers that build on them; the full stage finishes the drivers from a thread. Order matters
 * throughout, and the teardown walks back in reverse, so a driver is shut down while its clocks
 * still run.
 */
#include "yora_hal.h"

#include "chip_core.h"
#include "chip_exti.h"
#include "chip_nvic.h"
#include "log.h"
#include "yora_hal_bus.h"
#include "yora_hal_clock.h"
#include "yora_hal_flash.h"
#include "yora_hal_i2c.h"
#include "yora_hal_interrupt.h"
#include "yora_hal_mpu.h"
#include "yora_hal_nvm.h"
#include "yora_hal_random.h"
#include "yora_hal_rtc.h"
#include "yora_hal_sai.h"
#include "yora_hal_sdmmc.h"
#include "yora_hal_serial_control.h"
#include "yora_hal_spi.h"
#include "yora_hal_usb.h"
#include "yora_hal_version.h"

namespace {

// The pin lines' interrupts sit below the kernel's mask, so their callbacks
// may post to the kernel.
constexpr uint32_t kExtiPriority = 10;

void dma_init_early() {
    yora_hal_bus_enable(YoraHalBusGPDMA1);
    yora_hal_bus_enable(YoraHalBusLPDMA1);
}

void resources_init_early() {
    // Relies on GPIOA to GPIOJ being consecutive enum values, 16 to 25.
    for(int port = YoraHalBusGPIOA; port <= YoraHalBusGPIOJ; ++port) yora_hal_bus_enable(YoraHalBus(port));
    for(uint32_t line = CHIP_EXTI_FIRST_IRQ; line < CHIP_EXTI_FIRST_IRQ + CHIP_EXTI_LINE_COUNT; ++line) {
        // Priority goes in before the enable, so no line can fire at the reset priority, where its
        // callback could not post to the kernel.
        chip_nvic_set_priority(line, kExtiPriority);
        chip_nvic_enable(line);
    }
}

// Undoing the early set-up hands the chip on (to the system bootloader) in
// the state it came out of reset in.
void resources_deinit_early() {
    for(uint32_t line = CHIP_EXTI_FIRST_IRQ; line < CHIP_EXTI_FIRST_IRQ + CHIP_EXTI_LINE_COUNT; ++line) {
        // Disabled before the pending bit is cleared, so a late edge cannot still be taken.
        chip_nvic_disable(line);
        chip_nvic_clear_pending(line);
    }
    for(int port = YoraHalBusGPIOA; port <= YoraHalBusGPIOJ; ++port) yora_hal_bus_disable(YoraHalBus(port));
}

void dma_deinit_early() {
    yora_hal_bus_disable(YoraHalBusLPDMA1);
    yora_hal_bus_disable(YoraHalBusGPDMA1);
}

}  // namespace

extern "C" {

void yora_hal_init_early(void) {
    chip_core_cycle_counter_start();
    yora_hal_mpu_init();
    yora_hal_clock_init_early();
    yora_hal_serial_control_init_early();
    // Forces the APB peripherals into reset with their clocks off, so it has to precede any step
    // that enables one.
    yora_hal_bus_init_early();
    dma_init_early();
    resources_init_early();
    YORA_LOG_I("YoraHalOs", "Init OK");
    yora_hal_spi_init_early();
    yora_hal_i2c_init_early();
    yora_hal_rtc_init_early();
    yora_hal_nvm_init_early();
    yora_hal_version_init();
}

void yora_hal_deinit_early(void) {
    yora_hal_rtc_deinit_early();
    yora_hal_i2c_deinit_early();
    yora_hal_spi_deinit_early();
    resources_deinit_early();
    dma_deinit_early();
    yora_hal_bus_deinit_early();
    yora_hal_clock_deinit_early();
}

void yora_hal_init(void) {
    yora_hal_clock_init();
    // Comes early because it gives the log its console port, which the messages of the later steps
    // go to.
    yora_hal_serial_control_init();
    yora_hal_nvm_init();
    yora_hal_sdmmc_init(true);
    yora_hal_random_init();
    yora_hal_rtc_init();
    yora_hal_interrupt_init();
    yora_hal_flash_init();
    yora_hal_spi_init();
    yora_hal_i2c_init();
    (void)yora_hal_usb_init();
    (void)yora_hal_sai_init();
}

}  // extern "C"
