// The processor core on the simulated CPU: IPSR, PRIMASK, the cycle counter
// (device time at 160 MHz), WFI and the reset request.
#include "chip_core.h"

#include "kernel_internal.h"

using namespace simk;

namespace {
// Reading the counter costs a few cycles, so a spin on it moves device time on.
constexpr SimTimeNs kCycleReadNs = 25;
}

extern "C" {

uint32_t chip_core_active_exception(void) { return g.exception; }
bool chip_core_irq_masked(void) { return g.primask; }
void chip_core_irq_disable(void) { g.primask = true; }

void chip_core_irq_enable(void) {
    g.primask = false;
    take_interrupts();
}

void chip_core_cycle_counter_start(void) {}

uint32_t chip_core_cycle_count(void) {
    spend(kCycleReadNs);
    return uint32_t(g.now * (kCoreClockHz / 1000000) / 1000);
}

uint32_t chip_core_clock_hz(void) { return uint32_t(kCoreClockHz); }

void chip_core_wait_for_interrupt(void) { wait_for_interrupt(); }

void chip_core_system_reset(void) {
    sim_kernel_end(SimKernelEndRestarted, "system reset");
    __builtin_unreachable();
}

}  // extern "C"
