// SAI1 block A and the GPDMA1 channel that would feed it, as the board's
// audio set-up leaves them: stopped, configured as a 44.1 kHz transmitter,
// the channel's interrupts armed. Kernel clock choice and bus clock are
// chip_rcc.h's and yora_hal_bus's. Registers are named by their offset: SAI
// ones from the SAI1 base, channel ones from the channel's own base.
//
// On the target these are the registers; on the host (platform/chip/host) the
// SAI model's.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CHIP_SAI_ACR1 0x04u
#define CHIP_SAI_ACR1_MODE_MASK (3u << 0)         // 0: master transmitter
#define CHIP_SAI_ACR1_DS_MASK (7u << 5)
#define CHIP_SAI_ACR1_DS_16 (4u << 5)
#define CHIP_SAI_ACR1_CKSTR (1u << 9)
#define CHIP_SAI_ACR1_SAIEN (1u << 16)
#define CHIP_SAI_ACR1_DMAEN (1u << 17)
#define CHIP_SAI_ACR1_NODIV (1u << 19)
#define CHIP_SAI_ACR1_MCKDIV_SHIFT 20u
#define CHIP_SAI_ACR1_MCKDIV_MASK (0x3Fu << 20)
#define CHIP_SAI_ACR1_MCKEN (1u << 27)
#define CHIP_SAI_ACR2 0x08u
#define CHIP_SAI_ACR2_FTH_HALF (2u << 0)
#define CHIP_SAI_ACR2_FFLUSH (1u << 3)
#define CHIP_SAI_AFRCR 0x0Cu                      // FRL 7:0, FSALL 14:8, FSDEF 16, FSPOL 17, FSOFF 18
#define CHIP_SAI_AFRCR_FSDEF (1u << 16)
#define CHIP_SAI_AFRCR_FSOFF (1u << 18)
#define CHIP_SAI_ASLOTR 0x10u                     // NBSLOT 11:8 (count - 1), SLOTEN 31:16
#define CHIP_SAI_ADR 0x20u

// A GPDMA1 channel's registers and flags; the same bit is the flag in SR, its
// clear in FCR and its interrupt enable in CR.
#define CHIP_SAI_DMA_FCR 0x0Cu
#define CHIP_SAI_DMA_SR 0x10u
#define CHIP_SAI_DMA_CR 0x14u
#define CHIP_SAI_DMA_TC (1u << 8)    // transfer complete
#define CHIP_SAI_DMA_HT (1u << 9)    // half transfer
#define CHIP_SAI_DMA_DTE (1u << 10)  // data transfer error
#define CHIP_SAI_DMA_ULE (1u << 11)  // update link transfer error
#define CHIP_SAI_DMA_USE (1u << 12)  // user setting error
#define CHIP_SAI_DMA_TO (1u << 14)   // trigger overrun
#define CHIP_SAI_DMA_ALL_FLAGS 0x7F00u

uint32_t chip_sai_read(uint32_t offset);
void chip_sai_write(uint32_t offset, uint32_t value);
uint32_t chip_sai_dma_read(uint32_t channel, uint32_t offset);
void chip_sai_dma_write(uint32_t channel, uint32_t offset, uint32_t value);

#ifdef __cplusplus
}
#endif
