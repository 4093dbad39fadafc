// Target back end of the clock controller calls (chip_rcc.h): the RCC, PWR,
// FLASH and SYSCFG registers, SystemCoreClock and SysTick.
#include "chip_rcc.h"

extern "C" uint32_t SystemCoreClock;

namespace {
constexpr uint32_t kBases[] = {0x46020C00u, 0x46020800u, 0x40022000u, 0x46000400u};
constexpr uint32_t kSysTickCtrl = 0xE000E010u, kSysTickLoad = 0xE000E014u, kSysTickVal = 0xE000E018u;
constexpr uint32_t kSysTickTickInt = 1u << 1;
volatile uint32_t& reg(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }
}  // namespace

extern "C" {

uint32_t chip_rcc_read(ChipRccBlock block, uint32_t offset) { return reg(kBases[block] + offset); }
void chip_rcc_write(ChipRccBlock block, uint32_t offset, uint32_t value) { reg(kBases[block] + offset) = value; }

void chip_rcc_set_core_clock_hz(uint32_t hz) {
    SystemCoreClock = hz;
    reg(kSysTickLoad) = hz / 1000u - 1u;
    reg(kSysTickVal) = 0;
}

void chip_rcc_systick_interrupt(bool enabled) {
    const uint32_t ctrl = reg(kSysTickCtrl);
    reg(kSysTickCtrl) = enabled ? (ctrl | kSysTickTickInt) : (ctrl & ~kSysTickTickInt);
}

}  // extern "C"
