// The front display's power line (PB12): an open-drain enable with pull-up,
// read back with an interrupt on both edges. Enable releases it (high),
// disable drives it low; whoever else holds it low keeps the display off.
#pragma once
#include <stdbool.h>

#include "yora_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

void yora_hal_display_power_pin_init(void);
bool yora_hal_display_power_pin_read(void);
// Called in interrupt context on every edge of the line.
void yora_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context);
void yora_hal_display_power_pin_interrupt_enable(void);
void yora_hal_display_power_pin_interrupt_disable(void);
void yora_hal_display_power_enable(void);
void yora_hal_display_power_disable(void);

#ifdef __cplusplus
}
#endif
