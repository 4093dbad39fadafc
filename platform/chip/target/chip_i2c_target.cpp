// I2C1 on the Cortex-M33: volatile accesses at its registers; its clock is
// the RCC APB1 enable bit, fed from PCLK1 (the reset choice of I2C1SEL).
#include "chip_i2c.h"

namespace {

constexpr uint32_t kRccApb1Enr1 = 0x46020C00u + 0x9Cu;
constexpr uint32_t kRccApb1Enr1I2c1 = 1u << 21;

volatile uint32_t* word_at(uint32_t address) { return reinterpret_cast<volatile uint32_t*>(address); }

}  // namespace

extern "C" uint32_t chip_i2c1_reg_read(uint32_t offset) { return *word_at(CHIP_I2C1_BASE + offset); }

extern "C" void chip_i2c1_reg_write(uint32_t offset, uint32_t value) { *word_at(CHIP_I2C1_BASE + offset) = value; }

extern "C" void chip_i2c1_clock_enable(bool enable) {
    if(enable) {
        *word_at(kRccApb1Enr1) |= kRccApb1Enr1I2c1;
        (void)*word_at(kRccApb1Enr1);  // the enable takes effect before the first access
    } else {
        *word_at(kRccApb1Enr1) &= ~kRccApb1Enr1I2c1;
    }
}
