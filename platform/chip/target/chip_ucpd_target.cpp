// UCPD1 on the Cortex-M33: its registers, its clock and the power
// controller's dead-battery switch, and two GPDMA1 channels for its bytes
// (the ones the board's allocator handed out). Its interrupt line is
// dispatched by the board.
#include "chip_ucpd.h"

namespace {

constexpr uint32_t kPwrUcpdr = 0x46020800u + 0x2Cu;
constexpr uint32_t kPwrUcpdrDbdis = 1u << 0;
constexpr uint32_t kGpdma1 = 0x40020000u;
// Channel registers, from the channel's base (0x50 + 0x80 x channel).
constexpr uint32_t kCxCr = 0x14u, kCxTr1 = 0x40u, kCxTr2 = 0x44u, kCxBr1 = 0x48u, kCxSar = 0x4Cu, kCxDar = 0x50u;
constexpr uint32_t kCxCrEn = 1u << 0, kCxCrReset = 1u << 1, kCxCrPrioHigh = 3u << 22;
constexpr uint32_t kCxTr1Sinc = 1u << 3, kCxTr1Dinc = 1u << 19;
constexpr uint32_t kCxTr2Dreq = 1u << 10;  // the request comes from the destination (transmit)
// GPDMA1 request lines of UCPD1.
constexpr uint32_t kRequestUcpd1Rx = 106, kRequestUcpd1Tx = 107;

uint32_t rx_channel_number = 0, tx_channel_number = 0;

volatile uint32_t* reg(uint32_t address) { return reinterpret_cast<volatile uint32_t*>(address); }
volatile uint32_t* channel(uint32_t ch, uint32_t offset) { return reg(kGpdma1 + 0x50u + 0x80u * ch + offset); }

void channel_reset(uint32_t ch) {
    *channel(ch, kCxCr) = kCxCrReset;
    while(*channel(ch, kCxCr) & kCxCrEn) {
    }
}

}  // namespace

extern "C" {

uint32_t chip_ucpd1_reg_read(uint32_t offset) { return *reg(CHIP_UCPD1_BASE + offset); }
void chip_ucpd1_reg_write(uint32_t offset, uint32_t value) { *reg(CHIP_UCPD1_BASE + offset) = value; }

void chip_ucpd1_dead_battery_disable(void) { *reg(kPwrUcpdr) |= kPwrUcpdrDbdis; }

void chip_ucpd1_dma_rx_arm(uint8_t* buffer, size_t size) {
    channel_reset(rx_channel_number);
    *channel(rx_channel_number, kCxTr1) = kCxTr1Dinc;
    *channel(rx_channel_number, kCxTr2) = kRequestUcpd1Rx;
    *channel(rx_channel_number, kCxBr1) = static_cast<uint32_t>(size);
    *channel(rx_channel_number, kCxSar) = CHIP_UCPD1_BASE + CHIP_UCPD_RXDR;
    *channel(rx_channel_number, kCxDar) = reinterpret_cast<uint32_t>(buffer);
    *channel(rx_channel_number, kCxCr) = kCxCrPrioHigh | kCxCrEn;
}

void chip_ucpd1_dma_rx_reset(void) { channel_reset(rx_channel_number); }

void chip_ucpd1_dma_tx_start(const uint8_t* buffer, size_t size) {
    channel_reset(tx_channel_number);
    *channel(tx_channel_number, kCxTr1) = kCxTr1Sinc;
    *channel(tx_channel_number, kCxTr2) = kRequestUcpd1Tx | kCxTr2Dreq;
    *channel(tx_channel_number, kCxBr1) = static_cast<uint32_t>(size);
    *channel(tx_channel_number, kCxSar) = reinterpret_cast<uint32_t>(buffer);
    *channel(tx_channel_number, kCxDar) = CHIP_UCPD1_BASE + CHIP_UCPD_TXDR;
    *channel(tx_channel_number, kCxCr) = kCxCrPrioHigh | kCxCrEn;
}

void chip_ucpd1_dma_tx_reset(void) { channel_reset(tx_channel_number); }

void chip_ucpd1_dma_set_channels(uint32_t rx_channel, uint32_t tx_channel) {
    rx_channel_number = rx_channel;
    tx_channel_number = tx_channel;
}

}  // extern "C"
