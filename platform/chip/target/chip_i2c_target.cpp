// I2C1 on the Cortex-M33: volatile accesses at its registers; the board gates
// its bus clock, and its kernel clock is PCLK1 (the reset choice of I2C1SEL).
#include "chip_i2c.h"

namespace {

volatile uint32_t* word_at(uint32_t address) { return reinterpret_cast<volatile uint32_t*>(address); }

}  // namespace

extern "C" uint32_t chip_i2c1_reg_read(uint32_t offset) { return *word_at(CHIP_I2C1_BASE + offset); }

extern "C" void chip_i2c1_reg_write(uint32_t offset, uint32_t value) { *word_at(CHIP_I2C1_BASE + offset) = value; }
