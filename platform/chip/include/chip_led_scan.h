// The front display's row scan: TIM5 (10 MHz, 180 counts a row slot; channel
// 1 compare at 170 starts uploads, channel 2 a latch pulse at 176), TIM8
// (138 grey-scale clocks per trigger), SPI2 at 20 MHz and a circular GPDMA
// transfer (on the caller's channel) of a 24-byte row-code table. The table
// lives in the caller's memory and is read as it is sent, so changing it
// changes the rows lit.
// On the target these are the timer, SPI2 and GPDMA registers; on the host
// (platform/chip/host) a scan model on the device clock.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CHIP_LED_SCAN_TABLE_SIZE 24u

// `dma_channel` is the GPDMA1 channel that feeds SPI2 (request SPI2 TX):
// one the caller was handed by the board's allocator, whose interrupt slot
// holds a handler that calls chip_led_scan_dma_cycle_end. TIM5, TIM8 and
// SPI2 must be clocked and out of reset (the caller gates them) from before
// set-up until after teardown; unclocked, the scan does not run.
void chip_led_scan_setup(const volatile uint8_t* table, uint32_t dma_channel);
void chip_led_scan_teardown(void);
// Starts TIM5: row slots of 18 us, a scan cycle of 432 us.
void chip_led_scan_timer_start(void);
// Unmasks the scan channel's complete interrupt: at the end of the current
// scan cycle it arms the channel 1 compare, and at that compare `handler`
// runs once in interrupt context. Nothing happens while the timer is stopped.
void chip_led_scan_sync_arm(void (*handler)(void));
// In the scan channel's interrupt (registers only, above the kernel's mask):
// clears the complete flag, masks the complete interrupt again and arms the
// next channel 1 compare.
void chip_led_scan_dma_cycle_end(void);

#ifdef __cplusplus
}
#endif
