/*
 * Turns a timeout into CPU cycles and compares it with the cycles elapsed since creation.
 */
#include "precise_timer.h"

#include "yora_core.h"
#include "yora_hal.h"

PreciseTimer precise_timer_create(uint32_t timeout_us) {
    const uint32_t cycles_per_us = yora_hal_cpu_get_cycles_per_us();
    // Keeps the product below within 32 bits; at 160 cycles per microsecond, timeouts must stay
    // under 26843545.
    yora_check(timeout_us < UINT32_MAX / cycles_per_us);
    return PreciseTimer{yora_hal_cpu_get_cycle_count(), timeout_us * cycles_per_us};
}

bool precise_timer_is_expired(PreciseTimer timer) {
    // Unsigned subtraction survives a wrap of the counter: from 0xFFFFFFF0 to 0x10 is 32 cycles.
    return yora_hal_cpu_get_cycle_count() - timer.start >= timer.duration;
}

bool precise_timer_wait_for(PreciseTimer timer, TimerConditionCallback condition_cb, void* context) {
    yora_check(condition_cb);
    for (;;) {
        const bool holds = condition_cb(context);
        // Read after the condition, so an unexpired timer proves that the condition held in time.
        const bool expired = precise_timer_is_expired(timer);
        if (holds) {
            return !expired;
        }
        if (expired) {
            return false;
        }
    }
}
