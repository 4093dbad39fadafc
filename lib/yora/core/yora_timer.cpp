#include "yora_timer.h"

#include <stdlib.h>

#include "check.h"
#include "kernel.h"

struct YoraTimer {
    StaticTimer_t container;   // first: the object is the kernel timer handle
    YoraTimerCallback cb_func;
    void* cb_context;
};

namespace {

void check_thread_context() {
    yora_check(!yora_kernel_is_irq_or_masked());
}

TimerHandle_t handle_of(YoraTimer* timer) {
    return reinterpret_cast<TimerHandle_t>(timer);
}

// Runs on the timer task after every command queued before it, the delete
// included, so nothing in the kernel refers to the timer any more.
void release_on_timer_task(void* timer, uint32_t) {
    free(timer);
}

}  // namespace

void yora_timer_callback(TimerHandle_t handle) {
    auto* timer = static_cast<YoraTimer*>(pvTimerGetTimerID(handle));
    yora_check(timer);
    timer->cb_func(timer->cb_context);
}

YoraTimer* yora_timer_alloc(YoraTimerCallback callback, YoraTimerType type, void* context) {
    check_thread_context();
    yora_check(callback);
    auto* timer = static_cast<YoraTimer*>(calloc(1, sizeof(YoraTimer)));
    timer->cb_func = callback;
    timer->cb_context = context;
    // The kernel wants a non-zero period at creation; every start sets the real one.
    TimerHandle_t handle = xTimerCreateStatic(nullptr, portMAX_DELAY, type == YoraTimerTypePeriodic ? pdTRUE : pdFALSE,
                                              timer, yora_timer_callback, &timer->container);
    yora_check(handle == handle_of(timer));
    return timer;
}

void yora_timer_free(YoraTimer* timer) {
    check_thread_context();
    yora_check(timer);
    yora_check(xTimerStop(handle_of(timer), portMAX_DELAY) == pdPASS);
    yora_check(xTimerDelete(handle_of(timer), portMAX_DELAY) == pdPASS);
    yora_check(xTimerPendFunctionCall(release_on_timer_task, timer, 0, portMAX_DELAY) == pdPASS);
}

YoraStatus yora_timer_start(YoraTimer* timer, uint32_t ticks) {
    check_thread_context();
    yora_check(timer);
    yora_check(ticks != portMAX_DELAY);
    // A period change also starts a dormant timer; the start makes an active
    // one count its new period from now.
    if(xTimerChangePeriod(handle_of(timer), ticks, portMAX_DELAY) != pdPASS) return YoraStatusErrorResource;
    if(xTimerStart(handle_of(timer), portMAX_DELAY) != pdPASS) return YoraStatusErrorResource;
    return YoraStatusOk;
}

YoraStatus yora_timer_stop(YoraTimer* timer) {
    check_thread_context();
    yora_check(timer);
    yora_check(xTimerStop(handle_of(timer), portMAX_DELAY) == pdPASS);
    return YoraStatusOk;
}

bool yora_timer_is_running(YoraTimer* timer) {
    yora_check(timer);
    return xTimerIsTimerActive(handle_of(timer)) != pdFALSE;
}
