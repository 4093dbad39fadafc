/*
 * Restarts the main processor once the serial log has been flushed, and pulses the co-processor's
 * reset line, choosing its start mode by the level of its SWO line.
 */
#include "yora_hal_power.h"

#include "chip_core.h"
#include "kernel.h"
#include "yora_hal_gpio.h"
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

void yora_hal_power_reset_917(bool to_dfu) {
    // Both levels are written before the pins become outputs, so neither line dips low as its
    // driver switches on.
    yora_hal_gpio_write(&gpio_917_swo, true);
    yora_hal_gpio_write(&gpio_917_rst, true);
    yora_hal_gpio_init_simple(&gpio_917_swo, GpioModeOutputPushPull);
    yora_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
    if(to_dfu) yora_hal_gpio_write(&gpio_917_swo, false);
    yora_hal_gpio_write(&gpio_917_rst, false);
    yora_delay_ms(20);
    yora_hal_gpio_write(&gpio_917_rst, true);
    if(to_dfu) yora_delay_ms(150);
    yora_hal_gpio_init_simple(&gpio_917_swo, GpioModeAnalog);
    yora_hal_gpio_init_simple(&gpio_917_rst, GpioModeAnalog);
}

}  // extern "C"
