/*
 * Switches two groups of display pins, the data link and the row scan, between their peripheral
 * functions and an idle input state. Each group has one table that both helpers walk, so a pin
 * added there is routed and released alike.
 */
#include "front_display_pins.h"

#include <stddef.h>

#include "yora_hal_gpio.h"

namespace {

struct SignalPin {
    const GpioPin* pin;
    // Kept per pin because one group mixes functions: the scan pins use 3, 2, 5 and 3.
    uint32_t alt_fn;
};

const SignalPin kLinkPins[] = {
    {&gpio_front_display_sdi_ospi_d0, 10},
    {&gpio_front_display_le_ospi_d1, 10},
    {&gpio_front_display_dclk_ospi_clk, 10},
};

const SignalPin kScanPins[] = {
    {&gpio_front_display_gclk, 3},
    {&gpio_front_display_scan_latch, 2},
    {&gpio_front_display_scan_clk, 5},
    {&gpio_front_display_scan_sdi, 3},
};

template <size_t N>
void route(const SignalPin (&pins)[N]) {
    for(const SignalPin& p : pins) {
        yora_hal_gpio_init_ex(p.pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, p.alt_fn);
    }
}

template <size_t N>
void release(const SignalPin (&pins)[N]) {
    for(const SignalPin& p : pins) yora_hal_gpio_init(p.pin, GpioModeInput, GpioPullDown, GpioSpeedLow);
}

}  // namespace

extern "C" {

void front_display_pins_link_on(void) { route(kLinkPins); }
void front_display_pins_link_off(void) { release(kLinkPins); }
void front_display_pins_scan_on(void) { route(kScanPins); }
void front_display_pins_scan_off(void) { release(kScanPins); }

}  // extern "C"
