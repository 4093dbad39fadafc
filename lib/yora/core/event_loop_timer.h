// Timers that belong to one event loop and call back on its thread. Every
// change is a request the loop applies at its next turn, so only the loop's
// thread ever reorders its timer list. Intervals and times are kernel ticks.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "event_loop.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct YoraEventLoopTimer YoraEventLoopTimer;

typedef void (*YoraEventLoopTimerCallback)(void* context);

typedef enum {
    YoraEventLoopTimerTypeOnce = 0,
    YoraEventLoopTimerTypePeriodic = 1,
} YoraEventLoopTimerType;

// Owner thread of `loop` only.
YoraEventLoopTimer* yora_event_loop_timer_alloc(YoraEventLoop* loop, YoraEventLoopTimerCallback callback,
                                                YoraEventLoopTimerType type, void* context);
// (Re)starts with a new interval counted from when the loop applies it. A
// later request before the loop's turn replaces this one.
void yora_event_loop_timer_start(YoraEventLoopTimer* timer, uint32_t interval);
// Starts again with the interval in force.
void yora_event_loop_timer_restart(YoraEventLoopTimer* timer);
void yora_event_loop_timer_stop(YoraEventLoopTimer* timer);
// Released at the loop's next turn (or by yora_event_loop_free); the timer
// must not be touched afterwards.
void yora_event_loop_timer_free(YoraEventLoopTimer* timer);

// Plain reads, from any thread. The remaining time of a timer that is not
// running is what would be left of its last period, or 0.
uint32_t yora_event_loop_timer_get_remaining_time(const YoraEventLoopTimer* timer);
uint32_t yora_event_loop_timer_get_interval(const YoraEventLoopTimer* timer);
bool yora_event_loop_timer_is_running(const YoraEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
