// The board's pins: the pin table, pin set-up and edge callbacks on the
// sixteen external-interrupt lines (one callback per line, shared by all
// ports).
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "chip_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

// `pin` is a mask with exactly one bit.
typedef struct {
    ChipGpioPort port;
    uint16_t pin;
} GpioPin;

typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

#define GpioAltFnUnused 16u

typedef void (*GpioExtiCallback)(void* context);

extern const GpioPin gpio_log_usart_tx, gpio_log_usart_rx, gpio_usart1_tx, gpio_usart1_rx, gpio_usart1_rts,
    gpio_usart1_cts, gpio_usart2_tx, gpio_usart2_rx, gpio_917_rst, gpio_917_swo, gpio_bq25798_irq, gpio_audio_en,
    gpio_i2s_sck, gpio_i2s_fs, gpio_i2s_sd, gpio_i2c_scl, gpio_i2c_sda, gpio_usb_dm, gpio_usb_dp, gpio_ucpd_cc1,
    gpio_ucpd_cc2, gpio_sd_card_ck, gpio_sd_card_cmd, gpio_sd_card_d0, gpio_sd_card_d1, gpio_sd_card_d2,
    gpio_sd_card_d3, gpio_back_display_spi_sclk, gpio_back_display_spi_sdin, gpio_back_display_cs,
    gpio_back_display_dc, gpio_back_display_fr, gpio_back_display_vcc_en, gpio_front_display_power_en,
    gpio_front_display_dclk_ospi_clk, gpio_front_display_sdi_ospi_d0, gpio_front_display_le_ospi_d1,
    gpio_front_display_gclk, gpio_front_display_scan_clk, gpio_front_display_scan_sdi,
    gpio_front_display_scan_latch;

// A port outside the chip's or a mask without exactly one bit crashes with
// "Invalid argument"; an unknown pull with "Incorrect GpioPull".
void yora_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed, uint32_t alt_fn);
// No alternate function; the two alternate-function modes are refused (fatal).
void yora_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed);
// No pull, low speed.
void yora_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode);

void yora_hal_gpio_write(const GpioPin* pin, bool high);
bool yora_hal_gpio_read(const GpioPin* pin);

// Stores the callback in the slot of the pin's line (a taken slot is fatal)
// and unmasks the line. The callback runs in interrupt context, once per edge.
void yora_hal_gpio_add_int_callback(const GpioPin* pin, GpioExtiCallback callback, void* context);
void yora_hal_gpio_remove_int_callback(const GpioPin* pin);
void yora_hal_gpio_enable_int_callback(const GpioPin* pin);
// Masks the line and clears its pending edges.
void yora_hal_gpio_disable_int_callback(const GpioPin* pin);
// Every line masked and every callback slot empty, as at power-on.
void yora_hal_gpio_deinit_int_callbacks(void);

#ifdef __cplusplus
}
#endif
