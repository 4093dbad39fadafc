#include "yora_hal_power.h"

#include "chip_core.h"
#include "yora_hal_serial_control.h"

extern "C" {

void yora_hal_power_reset(void) {
    yora_hal_serial_control_log_flush();
    chip_core_system_reset();
}

void yora_hal_cortex_system_reset(void) {
    yora_hal_serial_control_log_flush();
    chip_core_system_reset();
}

}  // extern "C"
