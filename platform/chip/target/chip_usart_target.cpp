// The chip's USART calls on the Cortex-M33: volatile accesses at each port's
// registers and its kernel clock selection; the board gates their bus clocks
// and dispatches their interrupt lines.
#include "chip_usart.h"

namespace {

constexpr uint32_t kBases[ChipUsartCount] = {0x40013800u, 0x40004400u, 0x40004800u,
                                             0x40004C00u, 0x40005000u, 0x40006400u};

constexpr uint32_t kRccBase = 0x46020C00u;
constexpr uint32_t kRccCcipr1 = 0xE0u;
constexpr uint32_t kRccCcipr2 = 0xE4u;

struct ClockBits {
    uint32_t select_register;
    uint32_t select_shift;
};
constexpr ClockBits kClocks[ChipUsartCount] = {
    {kRccCcipr1, 0}, {kRccCcipr1, 2}, {kRccCcipr1, 4}, {kRccCcipr1, 6}, {kRccCcipr1, 8}, {kRccCcipr2, 16},
};

volatile uint32_t* reg(uint32_t address) { return reinterpret_cast<volatile uint32_t*>(address); }


}  // namespace

extern "C" {

uint32_t chip_usart_reg_read(ChipUsart port, uint32_t offset) { return *reg(kBases[port] + offset); }
void chip_usart_reg_write(ChipUsart port, uint32_t offset, uint32_t value) { *reg(kBases[port] + offset) = value; }

void chip_usart_clock_select(ChipUsart port, uint32_t selection) {
    const ClockBits& c = kClocks[port];
    volatile uint32_t* r = reg(kRccBase + c.select_register);
    *r = (*r & ~(3u << c.select_shift)) | ((selection & 3u) << c.select_shift);
}

uint32_t chip_usart_kernel_clock_hz(ChipUsart port) {
    (void)port;
    return 160000000u;
}


}  // extern "C"
