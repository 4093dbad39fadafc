// The Cortex-M33 port beneath the kernel core: BASEPRI-masked kernel calls and
// critical sections, the PendSV switch (context_switch.cpp), SysTick at 1 ms,
// the first task started through SVC, stacks with their hardware limit.
#include <errno.h>
#include <string.h>

#include "cm33_core.h"
#include "kernel_core.h"

extern "C" uint32_t SystemCoreClock;   // the chip's system initialisation keeps it current

namespace kcore {
struct PortTask {};
}

using namespace kcore;

namespace {
constexpr uint32_t kMask = configMAX_SYSCALL_INTERRUPT_PRIORITY;
constexpr uint32_t kStackPaint = 0xA5A5A5A5u;
constexpr uint32_t kInitialXpsr = 0x01000000u;   // Thumb state

// The kernel lock: one context at a time holds it (interrupts that may call the
// kernel are masked meanwhile), nested calls only count.
uint32_t g_lock_depth;
uint32_t g_lock_outer;         // BASEPRI before the outermost lock: the caller's own mask
uint32_t g_critical_nesting;   // vPortEnterCritical, tasks only
}  // namespace

// Shared with context_switch.cpp.
extern "C" {
Tcb* volatile port_running;    // the task whose registers the CPU holds
uint32_t port_thread_exc_return;   // how the first task was entered: later first entries return the same way
uint32_t port_switch_count;
}

namespace kcore {

bool port_in_isr() { return cm33::ipsr() != 0; }

bool port_masked() {
    if(cm33::primask()) return true;
    return (g_lock_depth ? g_lock_outer : cm33::basepri()) != 0;
}

bool port_may_switch() { return true; }

uint32_t port_lock() {
    uint32_t previous = cm33::basepri();
    cm33::raise_basepri(kMask);
    if(g_lock_depth++ == 0) g_lock_outer = previous;
    return 0;
}

void port_unlock(uint32_t) {
    if(--g_lock_depth == 0) cm33::set_basepri(g_lock_outer);
}

void port_call_begin() { port_lock(); }
void port_call_end() { port_unlock(0); }

// The caller holds the kernel lock over an unmasked task: drop it, let PendSV
// take the CPU, and take the lock back once this task runs again.
void port_switch(Tcb*) {
    uint32_t depth = g_lock_depth;
    g_lock_depth = 0;
    cm33::reg(cm33::kIcsr) = cm33::kIcsrPendSvSet;
    cm33::set_basepri(0);
    cm33::barrier();
    cm33::raise_basepri(kMask);
    g_lock_depth = depth;
    g_lock_outer = 0;
}

// The first context of a task, as PendSV restores it: the software-saved part
// (EXC_RETURN placeholder, r4-r11) over the frame the hardware unstacks.
void port_task_created(Tcb* t, TaskFunction_t code, void* arg) {
    for(uint32_t i = 0; i < t->stack_words; i++) t->stack[i] = kStackPaint;
    uintptr_t top = reinterpret_cast<uintptr_t>(t->stack + t->stack_words) & ~uintptr_t(7);
    uint32_t* sp = reinterpret_cast<uint32_t*>(top);
    *--sp = kInitialXpsr;
    *--sp = uint32_t(reinterpret_cast<uintptr_t>(code)) & ~1u;   // pc
    *--sp = uint32_t(reinterpret_cast<uintptr_t>(&task_returned));   // lr: a task that returns
    for(int i = 0; i < 4; i++) *--sp = 0;   // r12, r3, r2, r1
    *--sp = uint32_t(reinterpret_cast<uintptr_t>(arg));   // r0
    for(int i = 0; i < 8; i++) *--sp = 0;   // r11..r4
    *--sp = 0;   // EXC_RETURN, filled in at the first switch to it
    t->saved_sp = sp;
}

static UBaseType_t painted_words(const Tcb* t) {
    uint32_t unused = 0;
    while(unused < t->stack_words && t->stack[unused] == kStackPaint) unused++;
    return unused;
}

// A deleted task's stack is the caller's again: keep the figure taken at the deletion.
void port_task_deleted(Tcb* t) { t->final_high_water = painted_words(t); }

UBaseType_t port_stack_high_water(Tcb* t) {
    return t->state == TaskState::Deleted ? t->final_high_water : painted_words(t);
}

void port_idle_sleep(TickType_t expected_idle_ticks) { vPortSuppressTicksAndSleep(expected_idle_ticks); }

BaseType_t port_resume_all() {
    uint32_t before = port_switch_count;
    preempt_if_needed();
    return port_switch_count != before ? pdTRUE : pdFALSE;
}

}  // namespace kcore

extern "C" {
void port_start_first_task(void);   // context_switch.cpp

void vPortEnterCritical(void) {
    cm33::raise_basepri(kMask);
    // Interrupt handlers use the mask calls; the nestable section is for tasks.
    KERNEL_ASSERT(!(port_in_isr() && g_critical_nesting == 0));
    g_critical_nesting++;
}

void vPortExitCritical(void) {
    KERNEL_ASSERT(g_critical_nesting > 0);
    if(--g_critical_nesting) return;
    cm33::set_basepri(0);
    if(k.yield_pending && k.started && !port_in_isr()) cm33::pend_switch();
}

uint32_t ulSetInterruptMask(void) {
    uint32_t previous = cm33::basepri();
    cm33::raise_basepri(kMask);
    return previous;
}

void vClearInterruptMask(uint32_t previous_mask) { cm33::set_basepri(previous_mask); }

void vPortYield(void) {
    if(port_in_isr()) {
        k.yield_pending = true;
        if(k.started) cm33::pend_switch();
        return;
    }
    KernelCall call;
    yield_now();
}

void vPortYieldFromISR(BaseType_t switch_required) {
    if(!switch_required) return;
    k.yield_pending = true;
    if(k.started) cm33::pend_switch();   // before the start there is no task to switch from
}

void xPortSysTickHandler(void) {
    if(xTaskIncrementTick()) vPortYieldFromISR(pdTRUE);
}

// Called by PendSV with the outgoing task's stack pointer (its context saved below
// it); returns the incoming one's. Interrupts that may call the kernel wait.
uint32_t* port_switch_context(uint32_t* sp) {
    cm33::raise_basepri(kMask);
    Tcb* previous = port_running;
    previous->saved_sp = sp;
    previous->saved_errno = errno;
    if(k.yield_pending && k.suspended == 0) {
        k.yield_pending = false;
        k.current = pick_next();
    }
    Tcb* next = k.current;
    port_running = next;
    port_switch_count++;
    errno = next->saved_errno;
    cm33::set_psplim(uint32_t(reinterpret_cast<uintptr_t>(next->stack)));
    yora_hal_mpu_set_stack_protection(reinterpret_cast<uint32_t*>(next->stack));
    uint32_t* next_sp = static_cast<uint32_t*>(next->saved_sp);
    if(next_sp[0] == 0) next_sp[0] = port_thread_exc_return;
    cm33::set_basepri(0);
    return next_sp;
}

// Called by SVC: the first task's stack pointer.
uint32_t* port_first_context(uint32_t exc_return) {
    // Thread mode on the process stack with a plain frame, in the security state
    // the scheduler was started from.
    port_thread_exc_return = exc_return | 0x14u;
    Tcb* first = port_running;
    cm33::set_psplim(uint32_t(reinterpret_cast<uintptr_t>(first->stack)));
    yora_hal_mpu_set_stack_protection(reinterpret_cast<uint32_t*>(first->stack));
    uint32_t* sp = static_cast<uint32_t*>(first->saved_sp);
    sp[0] = port_thread_exc_return;
    return sp;
}
}  // extern "C"

namespace kcore {
void port_start_scheduler(Tcb* first) {
    k.current = first;
    port_running = first;
    cm33::reg(cm33::kShpr3) = (cm33::reg(cm33::kShpr3) & 0x0000FFFFu) | (uint32_t(cm33::kKernelInterruptPriority) << 16) |
                              (uint32_t(cm33::kKernelInterruptPriority) << 24);
    cm33::reg(cm33::kShpr2) &= 0x00FFFFFFu;   // SVC at the top: it must run whatever the mask
    cm33::reg(cm33::kFpccr) |= cm33::kFpccrAspen | cm33::kFpccrLspen;
    cm33::reg(cm33::kSysTickCtrl) = 0;
    cm33::reg(cm33::kSysTickLoad) = SystemCoreClock / configTICK_RATE_HZ - 1;
    cm33::reg(cm33::kSysTickVal) = 0;
    cm33::reg(cm33::kSysTickCtrl) = cm33::kSysTickEnable | cm33::kSysTickInterrupt | cm33::kSysTickCoreClock;
    g_lock_depth = 0;
    g_critical_nesting = 0;
    cm33::set_basepri(0);
    port_start_first_task();
}
}  // namespace kcore
