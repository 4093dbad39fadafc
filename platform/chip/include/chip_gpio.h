// The chip's general-purpose pins as the board layer drives them: mode, pull,
// alternate function, output level and input level of one pin.
//
// On the target these are the GPIO ports' registers; on the host
// (platform/chip/host) each pin keeps its state and tells a listener (a
// device model wired to it, such as the co-processor's reset line) when what
// it drives changes.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ChipGpioPortA = 0,
    ChipGpioPortB,
    ChipGpioPortC,
    ChipGpioPortD,
    ChipGpioPortE,
    ChipGpioPortF,
    ChipGpioPortG,
    ChipGpioPortH,
    ChipGpioPortI,
    ChipGpioPortCount,
} ChipGpioPort;

typedef enum {
    ChipGpioModeInput = 0,
    ChipGpioModeOutput = 1,
    ChipGpioModeAlternate = 2,
    ChipGpioModeAnalog = 3,  // the reset state: neither driven nor read
} ChipGpioMode;

typedef enum {
    ChipGpioPullNone = 0,
    ChipGpioPullUp = 1,
    ChipGpioPullDown = 2,
} ChipGpioPull;

// Push-pull, high speed; `alternate` is used in ChipGpioModeAlternate only.
void chip_gpio_configure(ChipGpioPort port, uint8_t pin, ChipGpioMode mode, ChipGpioPull pull, uint8_t alternate);
// The output level; it drives the pin while the pin is an output.
void chip_gpio_write(ChipGpioPort port, uint8_t pin, bool high);
// Output type of an output or alternate-function pin (an I2C line is open-drain).
void chip_gpio_set_open_drain(ChipGpioPort port, uint8_t pin, bool open_drain);
bool chip_gpio_read(ChipGpioPort port, uint8_t pin);

#ifdef __cplusplus
}
#endif
