/*
 * Configures pins and passes their edge interrupts to registered callbacks. There is one callback
 * slot per interrupt line, and the line number is the pin number, so equal pin numbers on
 * different ports compete for one slot. An interrupt mode selects the port and edges, and adding a
 * callback fills the slot and unmasks the line; calls arrive only after both. Slots change inside
 * critical sections because the handler reads them in interrupt context.
 */
#include "yora_hal_gpio.h"

#include "check.h"
#include "chip_exti.h"
#include "chip_gpio.h"
#include "kernel.h"

namespace {

constexpr ChipGpioPort A = ChipGpioPortA, B = ChipGpioPortB, C = ChipGpioPortC, D = ChipGpioPortD, H = ChipGpioPortH;

struct Slot {
    GpioExtiCallback callback;
    void* context;
};

Slot slots[CHIP_EXTI_LINE_COUNT];

// Turns a one-bit mask into its pin number and crashes on anything else. pin & (pin - 1) removes
// the lowest set bit: 0x1000 leaves 0 and gives 12, while 0x3000 leaves 0x2000 and is refused.
// Zero needs its own test, as it would pass that one and has no defined bit index.
uint32_t pin_index(const GpioPin* pin) {
    if(!pin || unsigned(pin->port) >= ChipGpioPortCount || pin->pin == 0 || (pin->pin & (pin->pin - 1)) != 0) {
        yora_crash("Invalid argument");
    }
    return static_cast<uint32_t>(__builtin_ctz(pin->pin));
}

// Relies on the interrupt and event modes being consecutive enum values.
bool is_exti_mode(GpioMode mode) { return mode >= GpioModeInterruptRise && mode <= GpioModeEventRiseFall; }

void exti_handler(uint32_t line) {
    // Each edge its own call, rising first.
    constexpr uint32_t kEdges[] = {1u, 2u};
    for(uint32_t edge : kEdges) {
        if(chip_exti_pending(line) & edge) {
            // Cleared before the callback runs, so an edge that arrives during the call is kept as
            // pending and not wiped afterwards.
            chip_exti_clear_pending(line, edge);
            // The slot is read anew for each edge, so a callback that removes itself on the rising
            // edge is not called for the falling one.
            if(slots[line].callback) slots[line].callback(slots[line].context);
        }
    }
}

}  // namespace

#define YORA_PIN(name, port, n) const GpioPin name = {port, 1u << (n)}
extern "C" {
YORA_PIN(gpio_log_usart_tx, C, 3);
YORA_PIN(gpio_log_usart_rx, C, 2);
YORA_PIN(gpio_usart1_tx, B, 6);
YORA_PIN(gpio_usart1_rx, B, 7);
YORA_PIN(gpio_usart1_rts, B, 3);
YORA_PIN(gpio_usart1_cts, B, 4);
YORA_PIN(gpio_usart2_tx, A, 2);
YORA_PIN(gpio_usart2_rx, A, 3);
YORA_PIN(gpio_917_rst, A, 4);
YORA_PIN(gpio_917_swo, C, 7);
YORA_PIN(gpio_bq25798_irq, C, 6);
YORA_PIN(gpio_audio_en, H, 3);
YORA_PIN(gpio_i2s_sck, A, 8);
YORA_PIN(gpio_i2s_fs, A, 9);
YORA_PIN(gpio_i2s_sd, A, 10);
YORA_PIN(gpio_i2c_scl, B, 8);
YORA_PIN(gpio_i2c_sda, B, 9);
YORA_PIN(gpio_usb_dm, A, 11);
YORA_PIN(gpio_usb_dp, A, 12);
YORA_PIN(gpio_ucpd_cc1, A, 15);
YORA_PIN(gpio_ucpd_cc2, B, 15);
YORA_PIN(gpio_sd_card_ck, C, 12);
YORA_PIN(gpio_sd_card_cmd, D, 2);
YORA_PIN(gpio_sd_card_d0, C, 8);
YORA_PIN(gpio_sd_card_d1, C, 9);
YORA_PIN(gpio_sd_card_d2, C, 10);
YORA_PIN(gpio_sd_card_d3, C, 11);
YORA_PIN(gpio_back_display_spi_sclk, A, 5);
YORA_PIN(gpio_back_display_spi_sdin, A, 7);
YORA_PIN(gpio_back_display_cs, A, 6);
YORA_PIN(gpio_back_display_dc, C, 4);
YORA_PIN(gpio_back_display_fr, C, 5);
YORA_PIN(gpio_back_display_vcc_en, C, 0);
YORA_PIN(gpio_front_display_power_en, B, 12);
YORA_PIN(gpio_front_display_dclk_ospi_clk, B, 10);
YORA_PIN(gpio_front_display_sdi_ospi_d0, B, 1);
YORA_PIN(gpio_front_display_le_ospi_d1, B, 0);
YORA_PIN(gpio_front_display_gclk, B, 2);
YORA_PIN(gpio_front_display_scan_clk, B, 13);
YORA_PIN(gpio_front_display_scan_sdi, C, 1);
YORA_PIN(gpio_front_display_scan_latch, A, 1);

void yora_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed, uint32_t alt_fn) {
    const uint32_t n = pin_index(pin);
    const uint8_t pin_n = static_cast<uint8_t>(n);
    if(pull != GpioPullNo && pull != GpioPullUp && pull != GpioPullDown) yora_crash("Incorrect GpioPull");
    (void)speed;  // the pin calls set every pin to high speed
    // The cast needs both pull enums to use the same values.
    const ChipGpioPull chip_pull = static_cast<ChipGpioPull>(pull);
    YORA_CRITICAL_ENTER();
    if(is_exti_mode(mode)) {
        // The modes run rise, fall, both for interrupts and then again for events, so the
        // remainder gives the edges: offset 4, the event's fall, gives 1.
        const uint32_t kind = (mode - GpioModeInterruptRise) % 3;  // 0 rise, 1 fall, 2 both
        chip_gpio_configure(pin->port, pin_n, ChipGpioModeInput, chip_pull, 0);
        chip_exti_route(n, pin->port);
        chip_exti_set_triggers(n, kind != 1, kind != 0);
        // The interrupt mask is left as it was: a new line stays silent until a callback is added
        // or enabled.
        if(mode >= GpioModeEventRise) chip_exti_set_event_mask(n, true);
    } else {
        // The line may be serving the same pin number on another port, so it is shut down only if
        // routed to this one: making PC8 an output leaves an interrupt on PB8 alone. The slot
        // keeps its callback, so a return to an interrupt mode needs only the enable call.
        if(chip_exti_routed_port(n) == pin->port && chip_exti_interrupt_enabled(n)) {
            chip_exti_set_interrupt_mask(n, false);
            // 3 is both edge bits, rising (1) and falling (2).
            chip_exti_clear_pending(n, 3);
            chip_exti_set_triggers(n, false, false);
        }
        const bool alt = mode == GpioModeAltFunctionPushPull || mode == GpioModeAltFunctionOpenDrain;
        switch(mode) {
        case GpioModeInput:
            chip_gpio_configure(pin->port, pin_n, ChipGpioModeInput, chip_pull, 0);
            break;
        case GpioModeAnalog:
            chip_gpio_configure(pin->port, pin_n, ChipGpioModeAnalog, chip_pull, 0);
            break;
        default:
            // Set before the pin becomes an output, so an open-drain line is not driven high for a
            // moment.
            chip_gpio_set_open_drain(pin->port, pin_n,
                                     mode == GpioModeOutputOpenDrain || mode == GpioModeAltFunctionOpenDrain);
            chip_gpio_configure(pin->port, pin_n, alt ? ChipGpioModeAlternate : ChipGpioModeOutput, chip_pull,
                                static_cast<uint8_t>(alt ? alt_fn : 0));
            break;
        }
    }
    YORA_CRITICAL_EXIT();
}

void yora_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    // Alternate modes need a function number, which only the _ex form takes.
    yora_check(mode != GpioModeAltFunctionPushPull && mode != GpioModeAltFunctionOpenDrain);
    yora_hal_gpio_init_ex(pin, mode, pull, speed, GpioAltFnUnused);
}

void yora_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode) {
    yora_hal_gpio_init(pin, mode, GpioPullNo, GpioSpeedLow);
}

void yora_hal_gpio_write(const GpioPin* pin, bool high) {
    chip_gpio_write(pin->port, static_cast<uint8_t>(pin_index(pin)), high);
}
bool yora_hal_gpio_read(const GpioPin* pin) { return chip_gpio_read(pin->port, static_cast<uint8_t>(pin_index(pin))); }

void yora_hal_gpio_add_int_callback(const GpioPin* pin, GpioExtiCallback callback, void* context) {
    yora_assert(callback);
    const uint32_t n = pin_index(pin);
    YORA_CRITICAL_ENTER();
    // A line holds one callback; it must be removed before another is added, even for a different
    // port.
    yora_check(slots[n].callback == nullptr);
    slots[n] = {callback, context};
    chip_exti_set_handler(exti_handler);
    // Unmasked last, when the slot and the shared handler are both in place.
    chip_exti_set_interrupt_mask(n, true);
    YORA_CRITICAL_EXIT();
}

void yora_hal_gpio_remove_int_callback(const GpioPin* pin) {
    const uint32_t n = pin_index(pin);
    YORA_CRITICAL_ENTER();
    // The line is silenced and its pending edges dropped before the slot is emptied.
    chip_exti_set_interrupt_mask(n, false);
    chip_exti_clear_pending(n, 3);
    slots[n] = {};
    YORA_CRITICAL_EXIT();
}

void yora_hal_gpio_enable_int_callback(const GpioPin* pin) { chip_exti_set_interrupt_mask(pin_index(pin), true); }

// Keeps the callback but drops edges already pending, so enabling again does not deliver them
// late.
void yora_hal_gpio_disable_int_callback(const GpioPin* pin) {
    const uint32_t n = pin_index(pin);
    chip_exti_set_interrupt_mask(n, false);
    chip_exti_clear_pending(n, 3);
}

void yora_hal_gpio_deinit_int_callbacks(void) {
    YORA_CRITICAL_ENTER();
    for(uint32_t n = 0; n < CHIP_EXTI_LINE_COUNT; n++) {
        chip_exti_set_interrupt_mask(n, false);
        chip_exti_clear_pending(n, 3);
        slots[n] = {};
    }
    YORA_CRITICAL_EXIT();
}

}  // extern "C"
