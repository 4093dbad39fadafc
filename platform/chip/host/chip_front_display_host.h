// Host side of the front display's chip calls (chip_octospi.h,
// chip_led_scan.h): OCTOSPI1 delivers every byte to the attached LED chain
// model through the pins' alternate functions, 200 ns a byte (4 clocks at
// 160 MHz / 8), the DMA channel's completion raising its interrupt when the
// last byte has left; the scan timer counts row slots on the device clock.
#pragma once
#include <cstdint>

#include "led_chain_model.h"

void chip_front_display_host_attach(LedChainModel* chain);
void chip_front_display_host_reset();
// The row codes the scan DMA sends now (what the row register is fed);
// null while a scan pin is not in its alternate function.
const volatile uint8_t* chip_front_display_host_scan_table();
// Bytes OCTOSPI1 sent that never reached the chain: a link pin (PB1, PB0,
// PB10) was not in alternate function 10.
uint64_t chip_front_display_host_unrouted_bytes();
bool chip_front_display_host_scan_running();
uint64_t chip_front_display_host_uploads();
