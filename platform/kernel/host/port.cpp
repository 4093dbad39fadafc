// The port layer of the simulated CPU: critical sections, the interrupt mask and
// the yields, as the Cortex-M33 port provides them on the target.
#include "kernel_internal.h"

using namespace simk;

extern "C" {

void vPortEnterCritical(void) {
    // Interrupt handlers use the mask calls; the nestable section is for tasks.
    SIMK_ASSERT(!(in_isr() && g.critical_nesting == 0));
    g.basepri = configMAX_SYSCALL_INTERRUPT_PRIORITY;
    g.critical_nesting++;
}

void vPortExitCritical(void) {
    SIMK_ASSERT(g.critical_nesting > 0);
    if(--g.critical_nesting == 0) {
        g.basepri = 0;
        take_interrupts();
    }
}

uint32_t ulSetInterruptMask(void) {
    uint32_t previous = g.basepri;
    g.basepri = configMAX_SYSCALL_INTERRUPT_PRIORITY;
    return previous;
}

void vClearInterruptMask(uint32_t previous_mask) {
    g.basepri = previous_mask;
    if(previous_mask == 0) take_interrupts();
}

void vPortYield(void) {
    if(in_isr()) {
        g.yield_pending = true;
        return;
    }
    kernel_entry();
    yield_now();
}

void vPortYieldFromISR(BaseType_t switch_required) {
    if(switch_required) g.yield_pending = true;
}

}  // extern "C"
