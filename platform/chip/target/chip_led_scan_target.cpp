// The front display's row scan on the Cortex-M33: TIM5 paces the row slots
// and latches the row register, TIM8 (triggered by TIM5) bursts the
// grey-scale clock, and the caller's GPDMA1 channel feeds SPI2 one row code
// per trigger from the caller's table, looping through a linked-list node
// that points back at itself. Both interrupts touch only registers; the
// channel's reaches the caller's slot, which calls chip_led_scan_dma_cycle_end.
#include "chip_gpdma_target.h"
#include "chip_led_scan.h"
#include "chip_nvic.h"

namespace {

constexpr uint32_t kRcc = 0x46020C00u;
constexpr uint32_t kRccCcipr1 = kRcc + 0xE0u;
constexpr uint32_t kCcipr1Spi2SelMask = 3u << 16, kCcipr1Spi2SelSysclk = 1u << 16;

constexpr uint32_t kTim5 = 0x40000C00u, kTim8 = 0x40013400u;
constexpr uint32_t kCr1 = 0x00u, kCr2 = 0x04u, kSmcr = 0x08u, kDier = 0x0Cu, kTimSr = 0x10u, kEgr = 0x14u,
                   kCcmr1 = 0x18u, kCcmr2 = 0x1Cu, kCcer = 0x20u, kCnt = 0x24u, kPsc = 0x28u, kArr = 0x2Cu,
                   kRcr = 0x30u, kCcr1 = 0x34u, kCcr2 = 0x38u, kCcr4 = 0x40u, kBdtr = 0x44u;
constexpr uint32_t kCr1Cen = 1u << 0, kCr1Opm = 1u << 3, kCr1Arpe = 1u << 7;
constexpr uint32_t kCr2MmsUpdate = 2u << 4;
constexpr uint32_t kFlagCc1 = 1u << 1;  // SR.CC1IF, DIER.CC1IE
constexpr uint32_t kEgrUg = 1u << 0;
constexpr uint32_t kCcmr1Oc1Toggle = 3u << 4, kCcmr1Oc2Pwm1 = 6u << 12, kCcmr1Oc2Pe = 1u << 11;
constexpr uint32_t kCcmr2Oc4Pwm1 = 6u << 12, kCcmr2Oc4Pe = 1u << 11;
constexpr uint32_t kCcerCc1eLow = (1u << 0) | (1u << 1), kCcerCc2eLow = (1u << 4) | (1u << 5);
constexpr uint32_t kCcerCc4ne = 1u << 14;
constexpr uint32_t kBdtrMoe = 1u << 15;
// Trigger mode, trigger selection 01000 binary (its bits 4-3 sit at 21-20).
constexpr uint32_t kSmcrTriggerMode = 6u << 0, kSmcrTs01000 = 1u << 20;

constexpr uint32_t kSpi2 = 0x40003800u;
constexpr uint32_t kSpiCr1 = 0x00u, kSpiCr2 = 0x04u, kSpiCfg1 = 0x08u, kSpiCfg2 = 0x0Cu, kSpiTxdr = 0x20u;
constexpr uint32_t kSpiCr1Spe = 1u << 0, kSpiCr1Cstart = 1u << 9, kSpiCr1Ssi = 1u << 12;
constexpr uint32_t kSpiCfg1Bytes = 7u << 0, kSpiCfg1Txdmaen = 1u << 15, kSpiCfg1Div8 = 2u << 28;
constexpr uint32_t kSpiCfg2Transmitter = 1u << 17, kSpiCfg2Master = 1u << 22, kSpiCfg2Ssm = 1u << 26;
constexpr uint8_t kAllRowsOff = 0x20;

constexpr uint32_t kRequestSpi2Tx = 9;
constexpr uint32_t kTr2TriggerEveryBeat = 3u << 14, kTr2Trigger46 = 46u << 16, kTr2TriggerRising = 1u << 24;
// Linked-list register: which registers a node reloads, and the node's low address.
constexpr uint32_t kLlrUb1 = 1u << 29, kLlrUsa = 1u << 28, kLlrUll = 1u << 16, kLlrLaMask = 0xFFFCu;

constexpr uint32_t kTim5Line = 48;
// Its handler touches only registers: the most urgent line.
constexpr uint32_t kTim5Priority = 0;

volatile uint32_t* reg(uint32_t address) { return reinterpret_cast<volatile uint32_t*>(address); }

// The node the scan channel reloads at each block's end: length, source, and
// itself as the next node.
struct alignas(4) ScanNode {
    uint32_t br1;
    uint32_t sar;
    uint32_t llr;
};
ScanNode scan_node;
uint32_t scan_channel = 0;

void (*sync_handler)(void) = nullptr;

// SPI2's kernel clock is the system clock; the bus clocks and resets of TIM5,
// TIM8 and SPI2 are the caller's, through the board's gating.
void spi_kernel_clock_select() {
    *reg(kRccCcipr1) = (*reg(kRccCcipr1) & ~kCcipr1Spi2SelMask) | kCcipr1Spi2SelSysclk;
}

void scan_timer_setup() {
    *reg(kTim5 + kPsc) = 15;
    *reg(kTim5 + kArr) = 179;
    *reg(kTim5 + kCcr1) = 170;
    *reg(kTim5 + kCcr2) = 176;
    *reg(kTim5 + kCcmr1) = kCcmr1Oc1Toggle | kCcmr1Oc2Pwm1 | kCcmr1Oc2Pe;
    *reg(kTim5 + kCcer) = kCcerCc1eLow | kCcerCc2eLow;
    *reg(kTim5 + kCr2) = kCr2MmsUpdate;
    *reg(kTim5 + kCr1) = kCr1Arpe;
    *reg(kTim5 + kEgr) = kEgrUg;  // load prescaler and preloads now
    *reg(kTim5 + kTimSr) = 0;
    *reg(kTim5 + kDier) = 0;
}

void grey_clock_setup() {
    *reg(kTim8 + kPsc) = 9;
    *reg(kTim8 + kArr) = 1;
    *reg(kTim8 + kRcr) = 137;
    *reg(kTim8 + kCcr4) = 1;
    *reg(kTim8 + kCcmr2) = kCcmr2Oc4Pwm1 | kCcmr2Oc4Pe;
    *reg(kTim8 + kCcer) = kCcerCc4ne;
    *reg(kTim8 + kBdtr) = kBdtrMoe;
    *reg(kTim8 + kEgr) = kEgrUg;
    *reg(kTim8 + kTimSr) = 0;
    *reg(kTim8 + kSmcr) = kSmcrTriggerMode | kSmcrTs01000;
    *reg(kTim8 + kCr1) = kCr1Opm;
}

void row_spi_setup() {
    *reg(kSpi2 + kSpiCr1) = kSpiCr1Ssi;
    *reg(kSpi2 + kSpiCfg1) = kSpiCfg1Bytes | kSpiCfg1Txdmaen | kSpiCfg1Div8;
    *reg(kSpi2 + kSpiCfg2) = kSpiCfg2Transmitter | kSpiCfg2Master | kSpiCfg2Ssm;
    *reg(kSpi2 + kSpiCr2) = 0;  // endless transfer
    *reg(kSpi2 + kSpiCr1) = kSpiCr1Ssi | kSpiCr1Spe;
    *reinterpret_cast<volatile uint8_t*>(kSpi2 + kSpiTxdr) = kAllRowsOff;
    *reg(kSpi2 + kSpiCr1) = kSpiCr1Ssi | kSpiCr1Spe | kSpiCr1Cstart;
}

void scan_dma_setup(const volatile uint8_t* table) {
    using namespace chip_gpdma;
    const uint32_t ch = scan_channel;
    const uint32_t node = reinterpret_cast<uint32_t>(&scan_node);
    const uint32_t llr = kLlrUb1 | kLlrUsa | kLlrUll | (node & kLlrLaMask);
    scan_node = {CHIP_LED_SCAN_TABLE_SIZE, reinterpret_cast<uint32_t>(table), llr};
    channel_reset(ch);
    *channel(ch, kFcr) = kFlagTc;
    *channel(ch, kLbar) = node & 0xFFFF0000u;
    *channel(ch, kTr1) = kTr1Sinc;
    *channel(ch, kTr2) = kRequestSpi2Tx | kTr2Dreq | kTr2TriggerEveryBeat | kTr2Trigger46 | kTr2TriggerRising;
    *channel(ch, kBr1) = CHIP_LED_SCAN_TABLE_SIZE;
    *channel(ch, kSar) = reinterpret_cast<uint32_t>(table);
    *channel(ch, kDar) = kSpi2 + kSpiTxdr;
    *channel(ch, kLlr) = llr;
    *channel(ch, kCr) = kCrPrioHigh | kCrEn;
}

void line_on(uint32_t line, uint32_t priority) {
    chip_nvic_set_priority(line, priority);
    chip_nvic_clear_pending(line);
    chip_nvic_enable(line);
}

}  // namespace

extern "C" {

void chip_led_scan_setup(const volatile uint8_t* table, uint32_t dma_channel) {
    scan_channel = dma_channel;
    spi_kernel_clock_select();
    scan_timer_setup();
    grey_clock_setup();
    row_spi_setup();
    scan_dma_setup(table);
    line_on(kTim5Line, kTim5Priority);
}

void chip_led_scan_teardown(void) {
    chip_nvic_disable(kTim5Line);
    *reg(kTim5 + kCr1) = 0;
    *reg(kTim5 + kDier) = 0;
    *reg(kTim8 + kCr1) = 0;
    chip_gpdma::channel_reset(scan_channel);
    *reg(kSpi2 + kSpiCr1) = 0;
    sync_handler = nullptr;
}

void chip_led_scan_timer_start(void) {
    *reg(kTim5 + kCnt) = 0;
    *reg(kTim5 + kCr1) = kCr1Arpe | kCr1Cen;
}

void chip_led_scan_sync_arm(void (*handler)(void)) {
    using namespace chip_gpdma;
    sync_handler = handler;
    *channel(scan_channel, kFcr) = kFlagTc;
    *channel(scan_channel, kCr) |= kCrTcie;
}

// End of a 24-byte scan cycle: arm the next channel 1 compare.
void chip_led_scan_dma_cycle_end(void) {
    using namespace chip_gpdma;
    *channel(scan_channel, kFcr) = kFlagTc;
    *channel(scan_channel, kCr) &= ~kCrTcie;
    *reg(kTim5 + kTimSr) = ~kFlagCc1;
    *reg(kTim5 + kDier) |= kFlagCc1;
}

// The armed channel 1 compare: the upload starts here, once.
void TIM5_IRQHandler(void) {
    *reg(kTim5 + kTimSr) = ~kFlagCc1;
    *reg(kTim5 + kDier) &= ~kFlagCc1;
    if(sync_handler) sync_handler();
}

}  // extern "C"
