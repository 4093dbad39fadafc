// Target back end of the processor core (chip_core.h): the Cortex-M33's special
// registers, its DWT cycle counter and the system reset request.
#include "chip_core.h"

// Each call is a special-register instruction or a few volatile accesses, and the only value taken
// from elsewhere is SystemCoreClock. The cycle count advances only once
// chip_core_cycle_counter_start has run; a difference of two counts divided by chip_core_clock_hz
// gives seconds.
extern "C" uint32_t SystemCoreClock;

namespace {
volatile uint32_t& reg(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }
constexpr uint32_t kDemcr = 0xE000EDFC, kDemcrTraceEnable = 1u << 24;
constexpr uint32_t kDwtCtrl = 0xE0001000, kDwtCycCnt = 0xE0001004, kDwtCycCntEnable = 1u << 0;
constexpr uint32_t kAircr = 0xE000ED0C, kAircrKey = 0x05FAu << 16, kAircrPriorityGroup = 7u << 8,
                   kAircrSysResetReq = 1u << 2;
}  // namespace

extern "C" {

uint32_t chip_core_active_exception(void) {
    uint32_t v;
    __asm__ volatile("mrs %0, ipsr" : "=r"(v));
    return v;
}

bool chip_core_irq_masked(void) {
    uint32_t v;
    __asm__ volatile("mrs %0, primask" : "=r"(v));
    return v & 1u;
}

void chip_core_irq_disable(void) { __asm__ volatile("cpsid i" ::: "memory"); }
void chip_core_irq_enable(void) { __asm__ volatile("cpsie i" ::: "memory"); }

void chip_core_cycle_counter_start(void) {
    // Trace must be enabled first, as the DWT counter depends on it.
    reg(kDemcr) |= kDemcrTraceEnable;
    reg(kDwtCycCnt) = 0;
    reg(kDwtCtrl) |= kDwtCycCntEnable;
}

uint32_t chip_core_cycle_count(void) { return reg(kDwtCycCnt); }
uint32_t chip_core_clock_hz(void) { return SystemCoreClock; }
// The dsb completes outstanding memory accesses before the core sleeps.
void chip_core_wait_for_interrupt(void) { __asm__ volatile("dsb\n\twfi\n\tisb" ::: "memory"); }

void chip_core_system_reset(void) {
    __asm__ volatile("dsb" ::: "memory");
    // The write is ignored without the key in the upper half, and it replaces the register, so the
    // priority grouping is carried over.
    reg(kAircr) = kAircrKey | (reg(kAircr) & kAircrPriorityGroup) | kAircrSysResetReq;
    __asm__ volatile("dsb" ::: "memory");
    for(;;) {
    }
}

}  // extern "C"
