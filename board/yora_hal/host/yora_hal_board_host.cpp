// Backup SRAM and the end of a run on the simulated device.
#include <cstring>

#include "sim_kernel.h"
#include "yora_hal.h"
#include "yora_hal_host.h"

extern "C" {
// The boot-flag store's memory; the chip's linker script names it the same.
alignas(8) uint8_t __bkp_start__[kYoraHalHostBackupSramSize];

bool yora_hal_run_has_ended(void) {
    return sim_kernel_end_reason() != SimKernelEndNone;
}
}

uint8_t* yora_hal_host_backup_sram() {
    return __bkp_start__;
}

void yora_hal_host_backup_sram_clear() {
    std::memset(__bkp_start__, 0, sizeof(__bkp_start__));
}
