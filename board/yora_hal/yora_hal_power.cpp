#include "yora_hal_power.h"

#include "chip_core.h"

extern "C" {

void yora_hal_power_reset(void) {
    chip_core_system_reset();
}

void yora_hal_cortex_system_reset(void) {
    chip_core_system_reset();
}

}  // extern "C"
