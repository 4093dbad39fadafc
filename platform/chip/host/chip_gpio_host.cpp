/*
 * Keeps the state of every pin on the host and links the device's pin calls to outside models.
 * Configuring or writing a pin may change what it drives, which its listener is told at once. In
 * the other direction, a level set from outside is stored and, on an input pin, passed on to the
 * external interrupt lines.
 */
#include "chip_gpio_host.h"

#include "chip_exti_host.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct Pin {
    ChipGpioMode mode = ChipGpioModeAnalog;
    ChipGpioPull pull = ChipGpioPullNone;
    uint8_t alternate = 0;
    bool output = false;
    bool input = true;
    bool open_drain = false;
    ChipGpioListener listener = nullptr;
    void* context = nullptr;
};

Pin pins[ChipGpioPortCount][16];

// Every access by port and pin goes through this bounds check, so a bad number aborts with a
// message instead of touching other memory.
Pin& pin_of(ChipGpioPort port, uint8_t pin) {
    if(unsigned(port) >= ChipGpioPortCount || pin >= 16) {
        std::fprintf(stderr, "chip_gpio: no pin %d.%u\n", int(port), unsigned(pin));
        std::abort();
    }
    return pins[port][pin];
}

ChipGpioDrive drive_of(const Pin& p) {
    if(p.mode != ChipGpioModeOutput) return ChipGpioDrive::Released;
    return p.output ? ChipGpioDrive::High : ChipGpioDrive::Low;
}

// Callers take the old drive before modifying the pin. Writing high to an input pin stays Released
// on both sides, so nobody is called; switching it to output later reports High.
void changed(Pin& p, ChipGpioDrive before) {
    const ChipGpioDrive now = drive_of(p);
    if(now != before && p.listener) p.listener(p.context, now);
}

}  // namespace

// Registering does not report the present drive; the listener hears only later changes.
void chip_gpio_host_listen(ChipGpioPort port, uint8_t pin, ChipGpioListener listener, void* context) {
    Pin& p = pin_of(port, pin);
    p.listener = listener;
    p.context = context;
}

ChipGpioDrive chip_gpio_host_drive(ChipGpioPort port, uint8_t pin) { return drive_of(pin_of(port, pin)); }
ChipGpioMode chip_gpio_host_mode(ChipGpioPort port, uint8_t pin) { return pin_of(port, pin).mode; }
uint8_t chip_gpio_host_alternate(ChipGpioPort port, uint8_t pin) { return pin_of(port, pin).alternate; }
ChipGpioPull chip_gpio_host_pull(ChipGpioPort port, uint8_t pin) { return pin_of(port, pin).pull; }
void chip_gpio_host_set_input(ChipGpioPort port, uint8_t pin, bool high) {
    Pin& p = pin_of(port, pin);
    const bool was = p.input;
    p.input = high;
    // Setting the same level again is no edge and is not forwarded.
    if(was != high && p.mode == ChipGpioModeInput) chip_exti_host_level_changed(port, pin, high);
}

// Pins are overwritten directly, without telling listeners, and the interrupt lines lose their
// routing and handler too.
void chip_gpio_host_reset() {
    for(auto& port : pins)
        for(auto& p : port) p = Pin{};
    chip_exti_host_reset();
}

extern "C" void chip_gpio_configure(ChipGpioPort port, uint8_t pin, ChipGpioMode mode, ChipGpioPull pull,
                                    uint8_t alternate) {
    Pin& p = pin_of(port, pin);
    const ChipGpioDrive before = drive_of(p);
    p.mode = mode;
    p.pull = pull;
    p.alternate = alternate;
    changed(p, before);
}

extern "C" void chip_gpio_write(ChipGpioPort port, uint8_t pin, bool high) {
    Pin& p = pin_of(port, pin);
    const ChipGpioDrive before = drive_of(p);
    p.output = high;
    changed(p, before);
}

extern "C" void chip_gpio_set_open_drain(ChipGpioPort port, uint8_t pin, bool open_drain) {
    pin_of(port, pin).open_drain = open_drain;
}

extern "C" bool chip_gpio_read(ChipGpioPort port, uint8_t pin) {
    const Pin& p = pin_of(port, pin);
    // An output reads back its own written level, whatever the outside has set.
    if(p.mode == ChipGpioModeOutput) return p.output;
    return p.input;
}
