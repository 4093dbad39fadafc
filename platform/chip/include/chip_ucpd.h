// The UCPD1 peripheral (USB Type-C and Power Delivery PHY) and the two DMA
// channels that move its message bytes. On the target the register calls are
// volatile accesses and the DMA calls program two GPDMA1 channels; on the
// host (platform/chip/host) a model of the peripheral meets the attached
// source model on the CC line.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CHIP_UCPD1_BASE 0x4000DC00u
#define CHIP_UCPD1_IRQ 106u

// Register offsets.
#define CHIP_UCPD_CFGR1 0x00u
#define CHIP_UCPD_CFGR2 0x04u
#define CHIP_UCPD_CR 0x0Cu
#define CHIP_UCPD_IMR 0x10u
#define CHIP_UCPD_SR 0x14u
#define CHIP_UCPD_ICR 0x18u
#define CHIP_UCPD_TX_ORDSET 0x1Cu
#define CHIP_UCPD_TX_PAYSZ 0x20u
#define CHIP_UCPD_TXDR 0x24u
#define CHIP_UCPD_RX_ORDSET 0x28u
#define CHIP_UCPD_RX_PAYSZ 0x2Cu
#define CHIP_UCPD_RXDR 0x30u

// CFGR1
#define CHIP_UCPD_CFGR1_HBITCLKDIV_SHIFT 0u
#define CHIP_UCPD_CFGR1_IFRGAP_SHIFT 6u
#define CHIP_UCPD_CFGR1_TRANSWIN_SHIFT 11u
#define CHIP_UCPD_CFGR1_PSC_SHIFT 17u
#define CHIP_UCPD_CFGR1_RXORDSETEN_SHIFT 20u
#define CHIP_UCPD_CFGR1_TXDMAEN (1u << 29)
#define CHIP_UCPD_CFGR1_RXDMAEN (1u << 30)
#define CHIP_UCPD_CFGR1_UCPDEN (1u << 31)
// RXORDSETEN bits (shifted by RXORDSETEN_SHIFT)
#define CHIP_UCPD_ORDSET_EN_SOP (1u << 0)
#define CHIP_UCPD_ORDSET_EN_HARD_RESET (1u << 3)

// CR
#define CHIP_UCPD_CR_TXSEND (1u << 2)
#define CHIP_UCPD_CR_TXHRST (1u << 3)
#define CHIP_UCPD_CR_PHYRXEN (1u << 5)
#define CHIP_UCPD_CR_PHYCCSEL (1u << 6)  // 0 CC1, 1 CC2
#define CHIP_UCPD_CR_ANAMODE (1u << 9)   // 0 source (Rp), 1 sink (Rd)
#define CHIP_UCPD_CR_ANASUBMODE_SHIFT 7u // Rp level
#define CHIP_UCPD_CR_CCENABLE_SHIFT 10u  // 3: both lines
#define CHIP_UCPD_CR_FRSRXEN (1u << 16)
#define CHIP_UCPD_CR_CC1TCDIS (1u << 20)
#define CHIP_UCPD_CR_CC2TCDIS (1u << 21)

// SR flags (and the same bits in IMR and ICR)
#define CHIP_UCPD_SR_TXIS (1u << 0)
#define CHIP_UCPD_SR_TXMSGDISC (1u << 1)
#define CHIP_UCPD_SR_TXMSGSENT (1u << 2)
#define CHIP_UCPD_SR_TXMSGABT (1u << 3)
#define CHIP_UCPD_SR_HRSTDISC (1u << 4)
#define CHIP_UCPD_SR_HRSTSENT (1u << 5)
#define CHIP_UCPD_SR_TXUND (1u << 6)
#define CHIP_UCPD_SR_RXNE (1u << 8)
#define CHIP_UCPD_SR_RXORDDET (1u << 9)
#define CHIP_UCPD_SR_RXHRSTDET (1u << 10)
#define CHIP_UCPD_SR_RXOVR (1u << 11)
#define CHIP_UCPD_SR_RXMSGEND (1u << 12)
#define CHIP_UCPD_SR_RXERR (1u << 13)
#define CHIP_UCPD_SR_TYPECEVT1 (1u << 14)
#define CHIP_UCPD_SR_TYPECEVT2 (1u << 15)
#define CHIP_UCPD_SR_VSTATE_CC1_SHIFT 16u
#define CHIP_UCPD_SR_VSTATE_CC2_SHIFT 18u

// Ordered sets.
#define CHIP_UCPD_ORDSET_SOP 0x8E318u
#define CHIP_UCPD_RX_ORDSET_SOP 0u
#define CHIP_UCPD_RX_ORDSET_HARD_RESET 5u  // reported only as RXHRSTDET

uint32_t chip_ucpd1_reg_read(uint32_t offset);
void chip_ucpd1_reg_write(uint32_t offset, uint32_t value);

// The power controller's dead-battery pull-downs (off once the peripheral
// drives the CC lines itself). The bus clock is the board's bus gating.
void chip_ucpd1_dead_battery_disable(void);

// The two GPDMA1 channels (from the board's allocator) the DMA calls use.
void chip_ucpd1_dma_set_channels(uint32_t rx_channel, uint32_t tx_channel);
// Receive DMA: the next `size` bytes from RXDR go to `buffer`. Reset stops it.
void chip_ucpd1_dma_rx_arm(uint8_t* buffer, size_t size);
void chip_ucpd1_dma_rx_reset(void);
// Transmit DMA: `size` bytes from `buffer` to TXDR as the peripheral asks.
void chip_ucpd1_dma_tx_start(const uint8_t* buffer, size_t size);
void chip_ucpd1_dma_tx_reset(void);

#ifdef __cplusplus
}
#endif
