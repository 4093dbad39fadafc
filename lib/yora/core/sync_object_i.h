// What the five kernel-object wrappers (message queue, mutex, semaphore,
// event flag, stream buffer) share: one result mapping and one way to ask
// whether the caller is in an interrupt. Nothing outside the core includes this.
#pragma once
#include <stdint.h>

#include <FreeRTOS.h>
#include <queue.h>

#include "check.h"
#include "event_loop_link.h"
#include "kernel.h"
#include "thread.h"

// A waiting call that did not succeed: with a timeout it timed out, without
// one the object simply had nothing (or no room) to give.
inline YoraStatus sync_object_failure(uint32_t timeout) {
    return timeout ? YoraStatusErrorTimeout : YoraStatusErrorResource;
}

inline uint32_t sync_object_flag_failure(uint32_t timeout) {
    return timeout ? (uint32_t)YoraFlagErrorTimeout : (uint32_t)YoraFlagErrorResource;
}

// Freeing an object a loop still listens to would leave the loop a dangling
// subscription.
inline bool sync_object_is_unsubscribed(const YoraEventLoopLink* link) {
    return link->item_in == nullptr && link->item_out == nullptr;
}

// A contract's get_level is asked about exactly one direction.
[[noreturn]] inline void sync_object_bad_direction() {
    yora_crash(nullptr);
    __builtin_unreachable();
}

// Free places of a queue (or semaphore); from an interrupt, read with the
// kernel's interrupts masked.
inline uint32_t sync_object_queue_space(QueueHandle_t queue) {
    if(!yora_kernel_is_irq_or_masked()) return (uint32_t)uxQueueSpacesAvailable(queue);
    uint32_t mask = ulSetInterruptMask();
    uint32_t space = (uint32_t)uxQueueSpacesAvailable(queue);
    vClearInterruptMask(mask);
    return space;
}
