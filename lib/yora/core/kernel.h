// The kernel as the rest of the system sees it: where the caller runs, the
// tick, delays and the nestable critical section. Usable before the
// scheduler starts.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// True inside an interrupt handler; otherwise false before the scheduler
// starts and true while interrupts are masked.
bool yora_kernel_is_irq_or_masked(void);
// Started and not suspended.
bool yora_kernel_is_running(void);

// Ticks since the scheduler started (1 ms each); safe from interrupts.
uint32_t yora_get_tick(void);
// The tick is 1 ms, so this is the identity.
uint32_t yora_ms_to_ticks(uint32_t ms);

// Threads only, interrupts unmasked, never on the idle task. 0 yields.
void yora_delay_tick(uint32_t ticks);
// At least `ms` whole milliseconds: sleeps ms + 1 ticks on a thread; spins
// in an interrupt, with interrupts masked or before the scheduler runs.
void yora_delay_ms(uint32_t ms);
// Busy-waits on the cycle counter; `us` below 0xFFFFFFFF / cycles-per-us.
void yora_delay_us(uint32_t us);

typedef struct {
    uint32_t isrm;        // interrupt mask saved when entered from an interrupt
    bool from_isr;
    bool kernel_running;
} __YoraCriticalInfo;

__YoraCriticalInfo __yora_critical_enter(void);
void __yora_critical_exit(__YoraCriticalInfo info);

// Nestable; pairs must sit in one scope.
#define YORA_CRITICAL_ENTER() __YoraCriticalInfo __yora_critical_info = __yora_critical_enter()
#define YORA_CRITICAL_EXIT() __yora_critical_exit(__yora_critical_info)

#ifdef __cplusplus
}
#endif
