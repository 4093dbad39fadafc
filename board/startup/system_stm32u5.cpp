// The chip's system initialisation, first thing after reset: the FPU usable, the
// clock controller back at its reset configuration (a jump into this image may
// come from a running system), the vector table at the image's start. The board
// layer raises the clock later.
#include <stdint.h>

extern "C" {
// The core clock in Hz: MSI at 4 MHz after reset; the clock set-up keeps it current.
uint32_t SystemCoreClock = 4000000;

void SystemInit(void);
}

namespace {
volatile uint32_t& reg(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }

constexpr uint32_t kCpacr = 0xE000ED88;
constexpr uint32_t kVtor = 0xE000ED08;
constexpr uint32_t kImageStart = 0x20000000;

constexpr uint32_t kRcc = 0x46020C00;
constexpr uint32_t kRccCr = kRcc + 0x00, kRccCfgr1 = kRcc + 0x1C, kRccCfgr2 = kRcc + 0x20, kRccCfgr3 = kRcc + 0x24;
constexpr uint32_t kRccPll1Cfgr = kRcc + 0x28, kRccCier = kRcc + 0x50;
constexpr uint32_t kCrMsiOn = 1u << 0, kCrHseOn = 1u << 16, kCrHseBypass = 1u << 18, kCrCssOn = 1u << 19;
constexpr uint32_t kCrPll1On = 1u << 24, kCrPll2On = 1u << 26, kCrPll3On = 1u << 28;
}  // namespace

void SystemInit(void) {
    reg(kCpacr) |= (3u << 20) | (3u << 22);   // CP10 and CP11: full access
    reg(kRccCr) |= kCrMsiOn;
    reg(kRccCfgr1) = 0;
    reg(kRccCfgr2) = 0;
    reg(kRccCfgr3) = 0;
    reg(kRccCr) &= ~(kCrHseOn | kCrCssOn | kCrPll1On | kCrPll2On | kCrPll3On);
    reg(kRccPll1Cfgr) = 0;
    reg(kRccCr) &= ~kCrHseBypass;
    reg(kRccCier) = 0;
    reg(kVtor) = kImageStart;
    __asm__ volatile("dsb\n\tisb" ::: "memory");
}
