// Kernel software timer for code that has no event loop at hand. The callback
// runs on the kernel's timer task "TimersSrv" (priority 2), so it must be short
// and must not block. No call may come from an interrupt or with interrupts
// masked.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "base.h"
#include "timers.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct YoraTimer YoraTimer;

typedef void (*YoraTimerCallback)(void* context);

typedef enum {
    YoraTimerTypeOnce = 0,
    YoraTimerTypePeriodic = 1,
} YoraTimerType;

YoraTimer* yora_timer_alloc(YoraTimerCallback callback, YoraTimerType type, void* context);
// Deletes the timer; the memory is released by the timer task once it has let
// go of the timer, so a callback under way (even the timer's own) finishes
// safely.
void yora_timer_free(YoraTimer* timer);

// (Re)starts with a period of `ticks` counted from now. `ticks` must not be
// 0xFFFFFFFF. YoraStatusErrorResource when the kernel refuses.
YoraStatus yora_timer_start(YoraTimer* timer, uint32_t ticks);
YoraStatus yora_timer_stop(YoraTimer* timer);
bool yora_timer_is_running(YoraTimer* timer);

// The trampoline the kernel calls for every YoraTimer.
void yora_timer_callback(TimerHandle_t handle);

#ifdef __cplusplus
}
#endif
