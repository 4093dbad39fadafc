// The host port beneath the kernel core: what the core asks of the CPU (switches,
// task threads, idle, the cost of a call), and the critical sections, interrupt
// mask and yields the Cortex-M33 port provides on the target.
#include "kernel_internal.h"

using namespace simk;

namespace kcore {

bool port_in_isr() { return in_isr(); }
bool port_masked() { return masked(); }
bool port_may_switch() { return g.end == SimKernelEndNone; }
void port_call_begin() { kernel_entry(); }
void port_call_end() {}
// One CPU, interrupts only at kernel calls: the core's state needs no lock here.
uint32_t port_lock() { return 0; }
void port_unlock(uint32_t) {}
void port_switch(Tcb*) { switch_cpu(); }

void port_task_created(Tcb* t, TaskFunction_t code, void* arg) {
    t->port = new HostThread();
    t->port->code = code;
    t->port->arg = arg;
    t->port->tcb = t;
    g.threads.push_back(t->port);
    if(k.started) {
        reap_finished_threads();
        spawn(t);
    }
}

void port_task_deleted(Tcb* t) {
    HostThread* h = t->port;
    if(!h) return;
    t->final_high_water = high_water_words(t);
    h->tcb = nullptr;
    t->port = nullptr;
    h->dying.store(true, std::memory_order_release);
    if(h->spawned && t != k.current) h->baton.post();
}

UBaseType_t port_stack_high_water(Tcb* t) { return t->port ? high_water_words(t) : t->final_high_water; }

void port_idle_sleep(TickType_t expected_idle_ticks) {
    SimTimeNs before = g.now;
    uint64_t taken = g.interrupts;
    vPortSuppressTicksAndSleep(expected_idle_ticks);
    // A sleep hook that neither slept nor let an interrupt in would spin the
    // idle task forever without device time moving.
    if(k.current == k.idle && g.now == before && g.interrupts == taken) wait_for_interrupt();
}

BaseType_t port_resume_all() {
    uint64_t before = g.switches;
    take_interrupts();
    return g.switches != before ? pdTRUE : pdFALSE;
}

void port_start_scheduler(Tcb* first) {
    g.next_tick_ns = g.now + kTickNs;
    start_cpu(first);
}

}  // namespace kcore

extern "C" {

void vPortEnterCritical(void) {
    // Interrupt handlers use the mask calls; the nestable section is for tasks.
    KERNEL_ASSERT(!(in_isr() && g.critical_nesting == 0));
    g.basepri = configMAX_SYSCALL_INTERRUPT_PRIORITY;
    g.critical_nesting++;
}

void vPortExitCritical(void) {
    KERNEL_ASSERT(g.critical_nesting > 0);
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
        k.yield_pending = true;
        return;
    }
    kernel_entry();
    yield_now();
}

void vPortYieldFromISR(BaseType_t switch_required) {
    if(switch_required) k.yield_pending = true;
}

void xPortSysTickHandler(void) {
    if(xTaskIncrementTick()) k.yield_pending = true;
}

// The default handler has a name of its own so the CPU can tell it from the
// system's: only the kernel's own tick may be counted without being taken.
void simk_kernel_systick(void) { xPortSysTickHandler(); }
__attribute__((weak, alias("simk_kernel_systick"))) void SysTick_Handler(void);

}  // extern "C"
