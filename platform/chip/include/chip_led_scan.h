// The front display's row scan: TIM5 (10 MHz, 180 counts a row slot; channel
// 1 compare at 170 starts uploads, channel 2 a latch pulse at 176), TIM8
// (138 grey-scale clocks per trigger), SPI2 at 20 MHz and a circular GPDMA
// transfer of a 24-byte row-code table. The table lives in the caller's
// memory and is read as it is sent, so changing it changes the rows lit.
// On the target these are the timer, SPI2 and GPDMA registers; on the host
// (platform/chip/host) a scan model on the device clock.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CHIP_LED_SCAN_TABLE_SIZE 24u

void chip_led_scan_setup(const volatile uint8_t* table);
void chip_led_scan_teardown(void);
// Starts TIM5: row slots of 18 us, a scan cycle of 432 us.
void chip_led_scan_timer_start(void);
// At the end of the current scan cycle arm the channel 1 compare; at that
// compare call `handler` once in interrupt context. Nothing happens while the
// timer is stopped.
void chip_led_scan_sync_arm(void (*handler)(void));

#ifdef __cplusplus
}
#endif
