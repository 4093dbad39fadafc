// SPI1 and SPI2 on the Cortex-M33: volatile accesses at their registers (the
// board gates their bus clocks; kernel clocks left at their reset choice).
#include "chip_spi.h"

namespace {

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
