// Built once the core's check, thread and kernel headers exist.

#include "yora_mutex.h"

#include <stdlib.h>

#include <FreeRTOS.h>
#include <semphr.h>

#include "sync_object_i.h"

// Puts a normal or recursive kernel mutex behind one interface, with an event loop link beside it.
// The type chosen at allocation is kept in the object and selects the matching kernel call on each
// acquire and release. A successful acquire notifies the link with Out, a successful release with
// In. Acquire and release are refused in interrupts because ownership belongs to a task, while the
// owner can be queried from either context.
struct YoraMutex {
    StaticSemaphore_t container;
    YoraEventLoopLink event_loop_link;
    // The kernel does not say which kind a mutex is; take and give differ.
    YoraMutexType type;
};

namespace {
SemaphoreHandle_t handle_of(YoraMutex* mutex) {
    return (SemaphoreHandle_t)&mutex->container;
}
}  // namespace

extern "C" {

YoraMutex* yora_mutex_alloc(YoraMutexType type) {
    yora_check(!yora_kernel_is_irq_or_masked());
    uint8_t kernel_type = 0;
    // Maps the type before allocating, so an unknown value crashes with no memory taken.
    switch(type) {
    case YoraMutexTypeNormal:
        kernel_type = queueQUEUE_TYPE_MUTEX;
        break;
    case YoraMutexTypeRecursive:
        kernel_type = queueQUEUE_TYPE_RECURSIVE_MUTEX;
        break;
    default:
        yora_crash(nullptr);
    }

    YoraMutex* mutex = (YoraMutex*)malloc(sizeof(YoraMutex));
    // Must match kernel_type, since acquire and release choose their kernel call by this field.
    mutex->type = type;
    yora_check(xQueueCreateMutexStatic(kernel_type, &mutex->container) == handle_of(mutex));
    return mutex;
}

void yora_mutex_free(YoraMutex* mutex) {
    yora_check(!yora_kernel_is_irq_or_masked());
    yora_check(mutex != nullptr);
    yora_check(sync_object_is_unsubscribed(&mutex->event_loop_link));
    vSemaphoreDelete(handle_of(mutex));
    free(mutex);
}

YoraStatus yora_mutex_acquire(YoraMutex* mutex, uint32_t timeout) {
    yora_check(mutex != nullptr);
    if(yora_kernel_is_irq_or_masked()) return YoraStatusErrorISR;

    // The recursive form lets the owner take the mutex again and counts the depth; a normal mutex
    // taken twice by its owner waits out the timeout and fails.
    BaseType_t taken = mutex->type == YoraMutexTypeRecursive ? xSemaphoreTakeRecursive(handle_of(mutex), timeout)
                                                             : xSemaphoreTake(handle_of(mutex), timeout);
    if(taken != pdTRUE) return sync_object_failure(timeout);
    yora_event_loop_link_notify(&mutex->event_loop_link, YoraEventLoopEventOut);
    return YoraStatusOk;
}

YoraStatus yora_mutex_release(YoraMutex* mutex) {
    yora_check(mutex != nullptr);
    if(yora_kernel_is_irq_or_masked()) return YoraStatusErrorISR;

    // Each recursive take needs its own give: after two acquires, the first release returns Ok
    // with the mutex still held, and the second frees it.
    BaseType_t given = mutex->type == YoraMutexTypeRecursive ? xSemaphoreGiveRecursive(handle_of(mutex))
                                                             : xSemaphoreGive(handle_of(mutex));
    // Reached, for example, when the mutex is not held, or when a recursive one is released by a
    // task that does not own it.
    if(given != pdTRUE) return YoraStatusErrorResource;
    yora_event_loop_link_notify(&mutex->event_loop_link, YoraEventLoopEventIn);
    return YoraStatusOk;
}

YoraThreadId yora_mutex_get_owner(YoraMutex* mutex) {
    yora_check(mutex != nullptr);
    if(yora_kernel_is_irq_or_masked()) return (YoraThreadId)xSemaphoreGetMutexHolderFromISR(handle_of(mutex));
    // Null when nobody holds the mutex. The answer is a snapshot, as another task may take or
    // release it right after the call.
    return (YoraThreadId)xSemaphoreGetMutexHolder(handle_of(mutex));
}

}  // extern "C"
