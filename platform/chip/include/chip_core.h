// The processor core as the system sees it: exception state, the interrupt
// mask, the cycle counter, sleep and reset. On the target these are the
// Cortex-M33's registers and instructions; on the host the simulated CPU
// (platform/kernel/host) provides them.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Active exception number (IPSR): 0 in thread mode, non-zero inside a handler.
uint32_t chip_core_active_exception(void);
// PRIMASK: true while all maskable interrupts are disabled.
bool chip_core_irq_masked(void);
void chip_core_irq_disable(void);
void chip_core_irq_enable(void);
// Cycle counter (DWT CYCCNT) running at the core clock; wraps at 2^32.
void chip_core_cycle_counter_start(void);
uint32_t chip_core_cycle_count(void);
// Core clock in Hz (160 MHz after bring-up).
uint32_t chip_core_clock_hz(void);
// Sleep until an interrupt is pending.
void chip_core_wait_for_interrupt(void);
// System reset request; never returns.
void chip_core_system_reset(void) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
