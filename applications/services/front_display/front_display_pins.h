// The front display's signal pins: in their alternate functions (push-pull,
// no pull, medium speed) while the OCTOSPI1 link or the row scan runs, and
// inputs with pull-down when it stops, so the chain's lines do not float.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// SDI, LE and DCLK on OCTOSPI1 (PB1, PB0, PB10, alternate function 10).
void front_display_pins_link_on(void);
void front_display_pins_link_off(void);
// GCLK on TIM8 CH4N (PB2, AF3), the row latch on TIM5 CH2 (PA1, AF2), the
// row register's clock and data on SPI2 (PB13 AF5, PC1 AF3).
void front_display_pins_scan_on(void);
void front_display_pins_scan_off(void);

#ifdef __cplusplus
}
#endif
