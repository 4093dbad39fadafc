// The simulated device's clock, timed model events and interrupt lines: the
// one seam through which device models meet the simulated CPU.
//
// Device time is counted in nanoseconds from power-on. It moves only when the
// CPU spends time (a tick passes, a busy wait, a register access) or, in
// virtual time, when every task is blocked and the clock jumps to the next
// deadline. Models never read the wall clock.
#pragma once
#include <cstdint>

using SimTimeNs = uint64_t;
using SimEventId = uint32_t;   // 0 is never a valid id
using SimEventFn = void (*)(void* context);
using SimIrqHandler = void (*)(void);

SimTimeNs sim_time_now_ns();
// The running code spends `ns` of CPU time: ticks and model events that fall
// due inside it take effect (interrupts are taken if not masked).
void sim_time_spend_ns(SimTimeNs ns);

// Run `fn(context)` at device time `at_ns` in device context (no task, not an
// interrupt). It may change model state, schedule further events and raise
// interrupts. Events at the same time run in the order they were scheduled.
SimEventId sim_event_schedule(SimTimeNs at_ns, SimEventFn fn, void* context);
void sim_event_cancel(SimEventId id);

// Interrupt lines. A raised line stays pending until its handler runs; the
// handler runs in interrupt context, never while interrupts are masked or a
// critical section is held.
void sim_irq_attach(uint32_t irq, const char* name, SimIrqHandler handler);
void sim_irq_raise(uint32_t irq);
void sim_irq_clear(uint32_t irq);
const char* sim_irq_name(uint32_t irq);

// A synchronous exception (a fault) taken at once, even inside an interrupt
// or with interrupts masked: `handler` runs as exception `exception_number`.
void sim_exception_take(uint32_t exception_number, SimIrqHandler handler);

// Power-on: a program's board may define this; sim_kernel_reset calls it so
// what the board keeps in RAM starts as the chip's would (zeroed).
extern "C" __attribute__((weak)) void sim_device_power_on(void);
