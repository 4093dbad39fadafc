// Busy-wait timing on the CPU cycle counter for driver waits of microseconds
// to a few seconds. Never blocks or yields; intervals must stay below one wrap
// of the counter (about 26 s at 160 MHz).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t start;    // cycle count at creation
    uint32_t duration; // cycles
} PreciseTimer;

typedef bool (*TimerConditionCallback)(void* context);

PreciseTimer precise_timer_create(uint32_t timeout_us);
bool precise_timer_is_expired(PreciseTimer timer);

// Polls condition_cb until it holds or the timer expires; true only when the
// condition held before expiry.
bool precise_timer_wait_for(PreciseTimer timer, TimerConditionCallback condition_cb, void* context);

#ifdef __cplusplus
}
#endif
