// The chip's pin calls on the Cortex-M33: the GPIO ports' mode, speed, pull,
// alternate-function, output and input registers.
#include "chip_gpio.h"

namespace {

// Finds a pin's bits from its port and number, then rewrites just that field. Configuration,
// output type and mode go through read-modify-write in field, while output levels take a single
// write.
constexpr uint32_t kGpioBase = 0x42020000u;  // GPIOA; ports are 0x400 apart
constexpr uint32_t kModer = 0x00u, kOspeedr = 0x08u, kPupdr = 0x0Cu, kIdr = 0x10u, kBsrr = 0x18u, kAfrl = 0x20u;

volatile uint32_t* reg(ChipGpioPort port, uint32_t offset) {
    return reinterpret_cast<volatile uint32_t*>(kGpioBase + 0x400u * uint32_t(port) + offset);
}

void field(volatile uint32_t* r, uint32_t shift, uint32_t width, uint32_t value) {
    const uint32_t mask = ((1u << width) - 1u) << shift;
    *r = (*r & ~mask) | ((value << shift) & mask);
}

}  // namespace

extern "C" void chip_gpio_configure(ChipGpioPort port, uint8_t pin, ChipGpioMode mode, ChipGpioPull pull,
                                    uint8_t alternate) {
    // Eight pins share each alternate-function register: pin 10 uses offset 0x24, shift 8.
    if(mode == ChipGpioModeAlternate) field(reg(port, kAfrl + 4u * (pin / 8u)), 4u * (pin % 8u), 4, alternate);
    field(reg(port, kOspeedr), 2u * pin, 2, 2u);
    field(reg(port, kPupdr), 2u * pin, 2, uint32_t(pull));
    // The mode is written last, so the pin switches over with its function, speed and pull already
    // in place.
    field(reg(port, kModer), 2u * pin, 2, uint32_t(mode));
}

// BSRR sets through its low half and resets through its high half, and zero bits do nothing, so
// other pins keep their levels: pin 5 low writes bit 21.
extern "C" void chip_gpio_write(ChipGpioPort port, uint8_t pin, bool high) {
    *reg(port, kBsrr) = high ? (1u << pin) : (1u << (pin + 16u));
}

extern "C" void chip_gpio_set_open_drain(ChipGpioPort port, uint8_t pin, bool open_drain) {
    field(reg(port, 0x04u), pin, 1, open_drain ? 1u : 0u);  // OTYPER
}

extern "C" bool chip_gpio_read(ChipGpioPort port, uint8_t pin) { return (*reg(port, kIdr) >> pin) & 1u; }
