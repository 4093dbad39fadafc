// Built once the core's check, thread and kernel headers exist.

#include "yora_semaphore.h"

#include <stdlib.h>

#include <FreeRTOS.h>
#include <semphr.h>

#include "sync_object_i.h"

struct YoraSemaphore {
    StaticSemaphore_t container;
    YoraEventLoopLink event_loop_link;
};

namespace {

// The handle is worked out from the container's address instead of being stored. Static creation
// returns the address of the storage it was given, and alloc checks that this holds.
SemaphoreHandle_t handle_of(YoraSemaphore* semaphore) {
    return (SemaphoreHandle_t)&semaphore->container;
}

YoraEventLoopLink* semaphore_get_link(YoraEventLoopObject* object) {
    yora_check(object != nullptr);
    return &((YoraSemaphore*)object)->event_loop_link;
}

// Masking drops flag bits, so just the direction picks the test. A semaphore with max_count 3 and
// count 3 is ready for In but not for Out; at count 1 it is ready for both.
bool semaphore_get_level(YoraEventLoopObject* object, YoraEventLoopEvent event) {
    YoraSemaphore* semaphore = (YoraSemaphore*)object;
    switch(event & YoraEventLoopEventMask) {
    case YoraEventLoopEventIn:
        return yora_semaphore_get_count(semaphore) > 0;
    case YoraEventLoopEventOut:
        return yora_semaphore_get_space(semaphore) > 0;
    default:
        sync_object_bad_direction();
    }
}

}  // namespace

extern "C" {

const YoraEventLoopContract yora_semaphore_event_loop_contract = {
    .get_link = semaphore_get_link,
    .get_level = semaphore_get_level,
};

YoraSemaphore* yora_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    yora_check(!yora_kernel_is_irq_or_masked());
    yora_check(max_count > 0);
    yora_check(initial_count <= max_count);

    // The event loop link is not written here; it starts out as the zero-filled memory the heap
    // hands out.
    YoraSemaphore* semaphore = (YoraSemaphore*)malloc(sizeof(YoraSemaphore));
    SemaphoreHandle_t handle;
    if(max_count == 1) {
        handle = xSemaphoreCreateBinaryStatic(&semaphore->container);
        yora_check(handle == handle_of(semaphore));
        // A binary semaphore is created empty, so an initial count of 1 needs this give. The
        // counting variant takes its initial count directly.
        if(initial_count == 1) yora_check(xSemaphoreGive(handle) == pdTRUE);
    } else {
        handle = xSemaphoreCreateCountingStatic(max_count, initial_count, &semaphore->container);
        yora_check(handle == handle_of(semaphore));
    }
    return semaphore;
}

void yora_semaphore_free(YoraSemaphore* semaphore) {
    yora_check(!yora_kernel_is_irq_or_masked());
    yora_check(semaphore != nullptr);
    // The link lives inside this object, so a loop that is still subscribed would be left pointing
    // at freed memory.
    yora_check(sync_object_is_unsubscribed(&semaphore->event_loop_link));
    vSemaphoreDelete(handle_of(semaphore));
    free(semaphore);
}

YoraStatus yora_semaphore_acquire(YoraSemaphore* semaphore, uint32_t timeout) {
    yora_check(semaphore != nullptr);

    if(yora_kernel_is_irq_or_masked()) {
        // An interrupt cannot block, so a non-zero timeout is turned down before the count is
        // touched.
        if(timeout != 0) return YoraStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if(xSemaphoreTakeFromISR(handle_of(semaphore), &woken) != pdTRUE) return YoraStatusErrorResource;
        // A successful take opens a slot for givers, hence Out. The yield comes last, so the
        // notification is done before a task woken by the take is switched in.
        yora_event_loop_link_notify(&semaphore->event_loop_link, YoraEventLoopEventOut);
        portYIELD_FROM_ISR(woken);
        return YoraStatusOk;
    }

    if(xSemaphoreTake(handle_of(semaphore), timeout) != pdTRUE) return sync_object_failure(timeout);
    yora_event_loop_link_notify(&semaphore->event_loop_link, YoraEventLoopEventOut);
    return YoraStatusOk;
}

YoraStatus yora_semaphore_release(YoraSemaphore* semaphore) {
    yora_check(semaphore != nullptr);

    if(yora_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        if(xSemaphoreGiveFromISR(handle_of(semaphore), &woken) != pdTRUE) return YoraStatusErrorResource;
        yora_event_loop_link_notify(&semaphore->event_loop_link, YoraEventLoopEventIn);
        portYIELD_FROM_ISR(woken);
        return YoraStatusOk;
    }

    // A give at max_count changes nothing, so it returns before the loop is notified.
    if(xSemaphoreGive(handle_of(semaphore)) != pdTRUE) return YoraStatusErrorResource;
    yora_event_loop_link_notify(&semaphore->event_loop_link, YoraEventLoopEventIn);
    return YoraStatusOk;
}

uint32_t yora_semaphore_get_count(YoraSemaphore* semaphore) {
    yora_check(semaphore != nullptr);
    if(yora_kernel_is_irq_or_masked()) return (uint32_t)uxSemaphoreGetCountFromISR(handle_of(semaphore));
    return (uint32_t)uxSemaphoreGetCount(handle_of(semaphore));
}

// A kernel semaphore is a queue without data, so its free slots are the gives still possible:
// max_count 5 with count 2 leaves 3.
uint32_t yora_semaphore_get_space(YoraSemaphore* semaphore) {
    yora_check(semaphore != nullptr);
    return sync_object_queue_space(handle_of(semaphore));
}

}  // extern "C"
