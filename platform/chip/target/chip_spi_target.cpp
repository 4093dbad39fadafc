// SPI1 and SPI2 on the Cortex-M33: volatile accesses at their registers; the
// clock bits are RCC APB2ENR.SPI1EN and APB1ENR1.SPI2EN (kernel clocks left
// at their reset choice, the bus clocks).
#include "chip_spi.h"

namespace {

constexpr uint32_t kRccApb1Enr1 = 0x46020C00u + 0x9Cu;
constexpr uint32_t kRccApb2Enr = 0x46020C00u + 0xA4u;
constexpr uint32_t kSpi2En = 1u << 14;
constexpr uint32_t kSpi1En = 1u << 12;

volatile uint32_t* word_at(uint32_t address) { return reinterpret_cast<volatile uint32_t*>(address); }

uint32_t base(ChipSpi spi) { return spi == ChipSpi2 ? CHIP_SPI2_BASE : CHIP_SPI1_BASE; }

}  // namespace

extern "C" uint32_t chip_spi_reg_read(ChipSpi spi, uint32_t offset) { return *word_at(base(spi) + offset); }

extern "C" void chip_spi_reg_write(ChipSpi spi, uint32_t offset, uint32_t value) {
    *word_at(base(spi) + offset) = value;
}

extern "C" void chip_spi_write_byte(ChipSpi spi, uint8_t value) {
    *reinterpret_cast<volatile uint8_t*>(base(spi) + CHIP_SPI_TXDR) = value;
}

extern "C" void chip_spi_clock_enable(ChipSpi spi, bool enable) {
    const uint32_t reg = spi == ChipSpi2 ? kRccApb1Enr1 : kRccApb2Enr;
    const uint32_t bit = spi == ChipSpi2 ? kSpi2En : kSpi1En;
    if(enable) {
        *word_at(reg) |= bit;
        (void)*word_at(reg);  // the enable takes effect before the first access
    } else {
        *word_at(reg) &= ~bit;
    }
}
