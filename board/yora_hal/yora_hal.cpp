#include "yora_hal.h"

#include "chip_core.h"
#include "yora_hal_i2c.h"
#include "yora_hal_nvm.h"
#include "yora_hal_serial_control.h"
#include "yora_hal_version.h"

extern "C" {

void yora_hal_init_early(void) {
    chip_core_cycle_counter_start();
    yora_hal_nvm_init_early();
    yora_hal_serial_control_init_early();
    yora_hal_version_init();
    yora_hal_i2c_init_early();
}

void yora_hal_deinit_early(void) {
    yora_hal_i2c_deinit_early();
}

void yora_hal_init(void) {
    yora_hal_serial_control_init();
    yora_hal_nvm_init();
    yora_hal_i2c_init();
}

uint32_t yora_hal_cpu_get_cycle_count(void) {
    return chip_core_cycle_count();
}

uint32_t yora_hal_cpu_get_cycles_per_us(void) {
    return chip_core_clock_hz() / 1000000U;
}

}  // extern "C"
