// Backup SRAM and the end of a run on the simulated device.
#include <cstring>

#include "sim_kernel.h"
#include "yora_hal.h"
#include "yora_hal_host.h"
#include "yora_hal_interrupt.h"
#include "yora_hal_power.h"
#include "chip_core.h"
#include "yora_hal_serial_control.h"

extern "C" {
// The boot-flag store's memory; the chip's linker script names it the same.
alignas(8) uint8_t __bkp_start__[kYoraHalHostBackupSramSize];

bool yora_hal_run_has_ended(void) {
    return sim_kernel_end_reason() != SimKernelEndNone;
}
}

// What the board keeps in RAM starts at each power-on as the chip's zeroed
// SRAM would: no interrupt slot taken, no DMA channel handed out, no EXTI
// callback attached (a service that attaches its pin's callback once per boot
// would otherwise meet its own from the last run).
extern "C" __attribute__((weak)) void yora_hal_dma_deinit(void);
extern "C" __attribute__((weak)) void yora_hal_gpio_deinit_int_callbacks(void);
extern "C" void sim_device_power_on(void) {
    yora_hal_interrupt_deinit();
    if(yora_hal_dma_deinit) yora_hal_dma_deinit();
    if(yora_hal_gpio_deinit_int_callbacks) yora_hal_gpio_deinit_int_callbacks();
}

uint8_t* yora_hal_host_backup_sram() {
    return __bkp_start__;
}

void yora_hal_host_backup_sram_clear() {
    std::memset(__bkp_start__, 0, sizeof(__bkp_start__));
}

// There is no other image on the simulated device: leaving this one ends the
// run the way a restart does, with the jump's target as the reason.
extern "C" void yora_hal_cortex_jump(YoraHalCortexJump jump_type) {
    static const char* const kTargets[] = {"jump to the system memory bootloader", "jump to SRAM", "jump to flash"};
    yora_hal_serial_control_log_flush();
    sim_kernel_end(SimKernelEndRestarted, kTargets[jump_type <= YoraHalCortexJumpFlash ? jump_type : 0]);
    for(;;) chip_core_wait_for_interrupt();
}
