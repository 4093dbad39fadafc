// Built once the core's check, thread and kernel headers exist.

#include "yora_message_queue.h"

#include <stdlib.h>

#include <FreeRTOS.h>
#include <queue.h>

#include "sync_object_i.h"

// Stores a kernel queue, its event loop link and the message bytes in a single heap block. Put and
// get copy a message through the kernel first and notify the link only after that succeeded, with
// In for a new message and Out for a freed slot. An event loop reaches the queue through the
// contract, which finds the link and answers from the current count or space whether a direction
// is ready. Calls made in an interrupt or with interrupts masked take the non-blocking kernel
// path.
struct YoraMessageQueue {
    StaticQueue_t container;
    YoraEventLoopLink event_loop_link;
    // Message storage of msg_count * msg_size bytes, placed behind the struct so that one free
    // releases everything.
    uint8_t buffer[];
};

namespace {

QueueHandle_t handle_of(YoraMessageQueue* queue) {
    return (QueueHandle_t)&queue->container;
}

YoraEventLoopLink* message_queue_get_link(YoraEventLoopObject* object) {
    yora_check(object != nullptr);
    return &((YoraMessageQueue*)object)->event_loop_link;
}

// Level, not edge: a queue of 8 slots holding 3 messages is ready for In (count 3) and for Out
// (space 5) at once.
bool message_queue_get_level(YoraEventLoopObject* object, YoraEventLoopEvent event) {
    YoraMessageQueue* queue = (YoraMessageQueue*)object;
    // The mask drops any other bits carried in the event, leaving the direction to compare.
    switch(event & YoraEventLoopEventMask) {
    case YoraEventLoopEventIn:
        return yora_message_queue_get_count(queue) > 0;
    case YoraEventLoopEventOut:
        return yora_message_queue_get_space(queue) > 0;
    default:
        sync_object_bad_direction();
    }
}

}  // namespace

extern "C" {

const YoraEventLoopContract yora_message_queue_event_loop_contract = {
    .get_link = message_queue_get_link,
    .get_level = message_queue_get_level,
};

YoraMessageQueue* yora_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    yora_check(!yora_kernel_is_irq_or_masked());
    yora_check(msg_count > 0 && msg_size > 0);
    size_t storage = 0;
    // Stops a product that wraps from giving a buffer too small for the queue. With a 32-bit
    // size_t, 0x10000 messages of 0x10000 bytes would come out as 0.
    yora_check(!__builtin_mul_overflow((size_t)msg_count, (size_t)msg_size, &storage));

    YoraMessageQueue* queue = (YoraMessageQueue*)malloc(sizeof(YoraMessageQueue) + storage);
    QueueHandle_t handle =
        xQueueGenericCreateStatic(msg_count, msg_size, queue->buffer, &queue->container, queueQUEUE_TYPE_BASE);
    yora_check(handle == handle_of(queue));
    return queue;
}

void yora_message_queue_free(YoraMessageQueue* queue) {
    yora_check(!yora_kernel_is_irq_or_masked());
    yora_check(queue != nullptr);
    // A subscribed loop would keep using a link inside the freed block, so this must hold before
    // anything is torn down.
    yora_check(sync_object_is_unsubscribed(&queue->event_loop_link));
    vQueueDelete(handle_of(queue));
    free(queue);
}

YoraStatus yora_message_queue_put(YoraMessageQueue* queue, const void* msg, uint32_t timeout) {
    yora_check(queue != nullptr);
    if(msg == nullptr) return YoraStatusErrorParameter;

    if(yora_kernel_is_irq_or_masked()) {
        // Nothing can block in this context, so a non-zero timeout is refused before the queue is
        // touched.
        if(timeout != 0) return YoraStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if(xQueueSendToBackFromISR(handle_of(queue), msg, &woken) != pdTRUE) return YoraStatusErrorResource;
        // The message is already in the queue here, so a loop that checks the level on this notice
        // can find it.
        yora_event_loop_link_notify(&queue->event_loop_link, YoraEventLoopEventIn);
        // Requests a task switch if the message woke a task of higher priority than the
        // interrupted one.
        portYIELD_FROM_ISR(woken);
        return YoraStatusOk;
    }

    if(xQueueSendToBack(handle_of(queue), msg, timeout) != pdTRUE) return sync_object_failure(timeout);
    yora_event_loop_link_notify(&queue->event_loop_link, YoraEventLoopEventIn);
    return YoraStatusOk;
}

YoraStatus yora_message_queue_get(YoraMessageQueue* queue, void* msg, uint32_t timeout) {
    yora_check(queue != nullptr);
    if(msg == nullptr) return YoraStatusErrorParameter;

    if(yora_kernel_is_irq_or_masked()) {
        if(timeout != 0) return YoraStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if(xQueueReceiveFromISR(handle_of(queue), msg, &woken) != pdTRUE) return YoraStatusErrorResource;
        yora_event_loop_link_notify(&queue->event_loop_link, YoraEventLoopEventOut);
        portYIELD_FROM_ISR(woken);
        return YoraStatusOk;
    }

    // Nothing was taken on this path, so no Out is sent; the timeout decides between Timeout and
    // Resource.
    if(xQueueReceive(handle_of(queue), msg, timeout) != pdTRUE) return sync_object_failure(timeout);
    yora_event_loop_link_notify(&queue->event_loop_link, YoraEventLoopEventOut);
    return YoraStatusOk;
}

uint32_t yora_message_queue_get_count(YoraMessageQueue* queue) {
    yora_check(queue != nullptr);
    // The kernel has a separate count call for interrupt context.
    if(yora_kernel_is_irq_or_masked()) return (uint32_t)uxQueueMessagesWaitingFromISR(handle_of(queue));
    return (uint32_t)uxQueueMessagesWaiting(handle_of(queue));
}

uint32_t yora_message_queue_get_space(YoraMessageQueue* queue) {
    yora_check(queue != nullptr);
    return sync_object_queue_space(handle_of(queue));
}

}  // extern "C"
