#include "yora_hal.h"

#include "chip_core.h"
#include "yora_hal_clock.h"
#include "yora_hal_i2c.h"
#include "yora_hal_interrupt.h"
#include "yora_hal_mpu.h"
#include "yora_hal_nvm.h"
#include "yora_hal_random.h"
#include "yora_hal_rtc.h"
#include "yora_hal_sdmmc.h"
#include "yora_hal_serial_control.h"
#include "yora_hal_spi.h"
#include "yora_hal_version.h"

extern "C" {

void yora_hal_init_early(void) {
    chip_core_cycle_counter_start();
    yora_hal_mpu_init();
    yora_hal_serial_control_init_early();
    yora_hal_rtc_init_early();
    yora_hal_nvm_init_early();
    yora_hal_version_init();
    yora_hal_spi_init_early();
    yora_hal_i2c_init_early();
}

void yora_hal_deinit_early(void) {
    yora_hal_i2c_deinit_early();
    yora_hal_spi_deinit_early();
}

void yora_hal_init(void) {
    yora_hal_clock_init();
    yora_hal_serial_control_init();
    yora_hal_nvm_init();
    yora_hal_sdmmc_init(true);
    yora_hal_random_init();
    yora_hal_rtc_init();
    yora_hal_interrupt_init();
    yora_hal_spi_init();
    yora_hal_i2c_init();
}

}  // extern "C"
