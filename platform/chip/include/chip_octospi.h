// OCTOSPI1 as the front display drives it: dual-line data-only writes, a
// single byte straight into the data register, and one GPDMA channel (the
// caller's) that feeds the data register from memory. The channel is loaded first and
// enabled later (by the scan interrupt), so an upload starts at a chosen
// moment. On the target these are the OCTOSPI1 and GPDMA1 registers; on the
// host (platform/chip/host) the bytes go to the LED chain model at the data
// clock's rate on the device clock.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bus clocks on; device configuration 1 = 0x021F0000, prescaler 7 (kernel
// clock / 8), data length 0xFFFFFFFF, data phase on two lines only in both
// communication configurations, DMA enable, enable; I/O manager port 1 on.
// Setting up twice, or tearing down what is not set up, is a clock-state
// mismatch (fatal on the chip's bus gating).
void chip_octospi1_setup(void);
void chip_octospi1_teardown(void);
// One byte into the data register (four data-clock cycles).
void chip_octospi1_write_byte(uint8_t byte);

// The GPDMA1 channel the frame goes on: one the caller was handed by the
// board's allocator, whose interrupt slot holds the caller's handler. Given
// after setup and before the first load.
void chip_octospi1_dma_set_channel(uint32_t channel);
// In that channel's interrupt: clears the complete flag and masks the
// complete interrupt; true when a transfer had completed.
bool chip_octospi1_dma_take_complete(void);
// Memory to the data register, request OCTOSPI1, 64-beat bursts, complete
// interrupt on: loaded, not yet enabled.
void chip_octospi1_dma_load(const uint8_t* source, size_t size);
void chip_octospi1_dma_enable(void);
bool chip_octospi1_dma_busy(void);

#ifdef __cplusplus
}
#endif
