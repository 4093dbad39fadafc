// OCTOSPI1 on the Cortex-M33 as the front display drives it: indirect-write
// mode with only a dual-line data phase, fed byte by byte or by the GPDMA1
// channel the caller was handed (its interrupt reaches the caller's slot).
#include "chip_gpdma_target.h"
#include "chip_octospi.h"

namespace {

constexpr uint32_t kRcc = 0x46020C00u;
constexpr uint32_t kRccAhb2Enr1 = kRcc + 0x8Cu, kRccAhb2Enr2 = kRcc + 0x94u;
constexpr uint32_t kAhb2Enr1Octospim = 1u << 21, kAhb2Enr2Octospi1 = 1u << 4;

constexpr uint32_t kOctospi1 = 0x420D1400u;
constexpr uint32_t kOspiCr = 0x000u, kDcr1 = 0x008u, kDcr2 = 0x00Cu, kDlr = 0x040u, kDr = 0x050u, kCcr = 0x100u,
                   kWccr = 0x180u;
constexpr uint32_t kOspiCrEn = 1u << 0, kOspiCrDmaen = 1u << 2;
constexpr uint32_t kDcr1StandardLargest = 0x021F0000u;
constexpr uint32_t kPrescalerDiv8 = 7;
constexpr uint32_t kDataTwoLines = 2u << 24;  // DMODE; instruction, address, alternate bytes off

constexpr uint32_t kOctospim = 0x420C4000u;
constexpr uint32_t kOctospimP1cr = 0x004u;
// Port 1's clock, chip select and both I/O halves, all taken from OCTOSPI1.
constexpr uint32_t kP1crClkenNcsenIoLowHigh = (1u << 0) | (1u << 4) | (1u << 8) | (1u << 16) | (1u << 24);

constexpr uint32_t kRequestOctospi1 = 40;

volatile uint32_t* reg(uint32_t address) { return reinterpret_cast<volatile uint32_t*>(address); }

bool set_up = false;
uint32_t frame_channel = 0;

void bus_clocks(bool on) {
    if(on) {
        *reg(kRccAhb2Enr1) |= kAhb2Enr1Octospim;
        *reg(kRccAhb2Enr2) |= kAhb2Enr2Octospi1;
        (void)*reg(kRccAhb2Enr2);  // the enable takes effect before the first access
    } else {
        *reg(kRccAhb2Enr2) &= ~kAhb2Enr2Octospi1;
        *reg(kRccAhb2Enr1) &= ~kAhb2Enr1Octospim;
    }
}

// A clock-state mismatch would fault on the gated bus; stop here instead.
[[noreturn]] void clock_state_mismatch() {
    for(;;) __asm volatile("bkpt #0");
}

}  // namespace

extern "C" {

void chip_octospi1_setup(void) {
    if(set_up) clock_state_mismatch();
    bus_clocks(true);
    *reg(kOctospi1 + kDcr1) = kDcr1StandardLargest;
    *reg(kOctospi1 + kDcr2) = kPrescalerDiv8;
    *reg(kOctospi1 + kDlr) = 0xFFFFFFFFu;
    *reg(kOctospi1 + kCcr) = kDataTwoLines;
    *reg(kOctospi1 + kWccr) = kDataTwoLines;
    *reg(kOctospi1 + kOspiCr) = kOspiCrDmaen;  // indirect-write mode (FMODE 0)
    *reg(kOctospi1 + kOspiCr) = kOspiCrDmaen | kOspiCrEn;
    *reg(kOctospim + kOctospimP1cr) = kP1crClkenNcsenIoLowHigh;
    set_up = true;
}

void chip_octospi1_teardown(void) {
    if(!set_up) clock_state_mismatch();
    chip_gpdma::channel_reset(frame_channel);
    *reg(kOctospi1 + kOspiCr) = 0;
    bus_clocks(false);
    set_up = false;
}

void chip_octospi1_write_byte(uint8_t byte) { *reinterpret_cast<volatile uint8_t*>(kOctospi1 + kDr) = byte; }

void chip_octospi1_dma_set_channel(uint32_t channel) {
    frame_channel = channel;
    chip_gpdma::channel_reset(frame_channel);
}

bool chip_octospi1_dma_take_complete(void) {
    using namespace chip_gpdma;
    *channel(frame_channel, kCr) &= ~kCrTcie;
    if(!(*channel(frame_channel, kSr) & kFlagTc)) return false;
    *channel(frame_channel, kFcr) = kFlagTc;
    return true;
}

void chip_octospi1_dma_load(const uint8_t* source, size_t size) {
    using namespace chip_gpdma;
    const uint32_t ch = frame_channel;
    channel_reset(ch);
    *channel(ch, kFcr) = kFlagTc;
    *channel(ch, kTr1) = kTr1Sinc | kTr1SourceBurst64 | kTr1DestinationBurst64;
    *channel(ch, kTr2) = kRequestOctospi1 | kTr2Dreq;
    *channel(ch, kBr1) = static_cast<uint32_t>(size);
    *channel(ch, kSar) = reinterpret_cast<uint32_t>(source);
    *channel(ch, kDar) = kOctospi1 + kDr;
    *channel(ch, kLlr) = 0;
    *channel(ch, kCr) = kCrPrioHigh | kCrTcie;
}

void chip_octospi1_dma_enable(void) {
    using namespace chip_gpdma;
    *channel(frame_channel, kCr) |= kCrEn;
}

bool chip_octospi1_dma_busy(void) {
    using namespace chip_gpdma;
    return (*channel(frame_channel, kCr) & kCrEn) != 0;
}

}  // extern "C"
