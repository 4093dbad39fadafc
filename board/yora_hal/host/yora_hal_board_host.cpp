// Backup SRAM and the end of a run on the simulated device.
#include <cstdio>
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

bool yora_hal_host_backup_sram_load(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if(!f) return false;
    const bool ok = std::fread(__bkp_start__, 1, sizeof(__bkp_start__), f) == sizeof(__bkp_start__);
    std::fclose(f);
    return ok;
}

bool yora_hal_host_backup_sram_save(const char* path) {
    FILE* f = std::fopen(path, "wb");
    if(!f) return false;
    const bool ok = std::fwrite(__bkp_start__, 1, sizeof(__bkp_start__), f) == sizeof(__bkp_start__);
    return std::fclose(f) == 0 && ok;
}
