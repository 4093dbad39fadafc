#include "yora_hal_display_power.h"


extern "C" {

namespace {

// Released, the open-drain line is an input held high by its pull-up: the
// level read and the edges seen are then the line's, whoever pulls it.
void release() { yora_hal_gpio_init(&gpio_front_display_power_en, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow); }

}  // namespace

void yora_hal_display_power_pin_init(void) { release(); }

bool yora_hal_display_power_pin_read(void) { return yora_hal_gpio_read(&gpio_front_display_power_en); }

void yora_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context) {
    yora_hal_gpio_add_int_callback(&gpio_front_display_power_en, callback, context);
}

void yora_hal_display_power_pin_interrupt_enable(void) { yora_hal_gpio_enable_int_callback(&gpio_front_display_power_en); }

void yora_hal_display_power_pin_interrupt_disable(void) {
    yora_hal_gpio_disable_int_callback(&gpio_front_display_power_en);
}

void yora_hal_display_power_enable(void) { release(); }

// Driving low masks the line's interrupt; the caller enables it again.
void yora_hal_display_power_disable(void) {
    yora_hal_gpio_write(&gpio_front_display_power_en, false);
    yora_hal_gpio_init(&gpio_front_display_power_en, GpioModeOutputOpenDrain, GpioPullUp, GpioSpeedLow);
}

}  // extern "C"
