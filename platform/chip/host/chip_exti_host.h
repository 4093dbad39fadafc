// Host side of the external interrupts (chip_exti.h), fed by the pin back end.
#pragma once
#include "chip_gpio.h"

// The level an input pin reads changed (called by chip_gpio_host).
void chip_exti_host_level_changed(ChipGpioPort port, uint8_t pin, bool high);
// Every line back to its reset state.
void chip_exti_host_reset();
