// The random number generator as the board layer drives it: the RNG's
// registers and the reset and clock controller's bits for its kernel clock
// (HSI48 and the kernel clock selection; the bus clock is the board's bus
// gating, yora_hal_bus). Registers are named by their offset in their block.
//
// On the target these are the registers; on the host (platform/chip/host)
// they are the RNG model's.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ChipRngBlockRng = 0,  // RNG, 0x420C0800
    ChipRngBlockRcc = 1,  // RCC, 0x46020C00
} ChipRngBlock;

#define CHIP_RNG_CR 0x00u
#define CHIP_RNG_CR_RNGEN (1u << 2)
#define CHIP_RNG_SR 0x04u
#define CHIP_RNG_SR_DRDY (1u << 0)
#define CHIP_RNG_SR_CECS (1u << 1)  // clock error now
#define CHIP_RNG_SR_SECS (1u << 2)  // seed error now
#define CHIP_RNG_SR_CEIS (1u << 5)  // clock error seen (write 0 to clear)
#define CHIP_RNG_SR_SEIS (1u << 6)  // seed error seen (write 0 to clear)
#define CHIP_RNG_DR 0x08u

#define CHIP_RCC_CR 0x00u
#define CHIP_RCC_CR_HSI48ON (1u << 12)
#define CHIP_RCC_CR_HSI48RDY (1u << 13)
#define CHIP_RCC_CCIPR2 0xE4u
#define CHIP_RCC_CCIPR2_RNGSEL_MASK (3u << 12)  // 0: HSI48

uint32_t chip_rng_read(ChipRngBlock block, uint32_t offset);
void chip_rng_write(ChipRngBlock block, uint32_t offset, uint32_t value);

#ifdef __cplusplus
}
#endif
