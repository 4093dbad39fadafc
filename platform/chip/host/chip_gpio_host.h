// Binds the chip's pin calls (chip_gpio.h) to pin state on the host. A device
// model wired to a pin listens to what the device drives on it; an input pin
// reads the level an outside model puts on it (default: its pull, high when
// floating).
#pragma once
#include "chip_gpio.h"

enum class ChipGpioDrive {
    Released,  // not driven by the device (input, analog or alternate)
    Low,
    High,
};

using ChipGpioListener = void (*)(void* context, ChipGpioDrive drive);

// One listener per pin; null removes it. Called in the context of the write.
void chip_gpio_host_listen(ChipGpioPort port, uint8_t pin, ChipGpioListener listener, void* context);
ChipGpioDrive chip_gpio_host_drive(ChipGpioPort port, uint8_t pin);
ChipGpioMode chip_gpio_host_mode(ChipGpioPort port, uint8_t pin);
uint8_t chip_gpio_host_alternate(ChipGpioPort port, uint8_t pin);
ChipGpioPull chip_gpio_host_pull(ChipGpioPort port, uint8_t pin);
// The level an outside device puts on an input pin.
void chip_gpio_host_set_input(ChipGpioPort port, uint8_t pin, bool high);
// Back to the reset state (all analog, no listeners).
void chip_gpio_host_reset();
