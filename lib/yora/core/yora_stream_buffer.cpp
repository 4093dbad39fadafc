// Built once the core's check, thread and kernel headers exist.

#include "yora_stream_buffer.h"

#include <stdlib.h>

#include <FreeRTOS.h>
#include <stream_buffer.h>

#include "sync_object_i.h"

// The kernel's control block, the loop link and the byte storage share one allocation, so a single
// free releases them all.
struct YoraStreamBuffer {
    StaticStreamBuffer_t container;
    YoraEventLoopLink event_loop_link;
    // The kernel keeps it to itself; a send needs it to know whether to wake a loop.
    size_t trigger_level;
    uint8_t buffer[];
};

namespace {

StreamBufferHandle_t handle_of(YoraStreamBuffer* buffer) {
    return (StreamBufferHandle_t)&buffer->container;
}

YoraEventLoopLink* stream_buffer_get_link(YoraEventLoopObject* object) {
    yora_check(object != nullptr);
    return &((YoraStreamBuffer*)object)->event_loop_link;
}

// In is ready from the first byte, whatever the trigger level. With a trigger level of 8 and 3
// bytes buffered this returns true, although the send that left them there did not notify the
// loop.
bool stream_buffer_get_level(YoraEventLoopObject* object, YoraEventLoopEvent event) {
    YoraStreamBuffer* buffer = (YoraStreamBuffer*)object;
    switch(event & YoraEventLoopEventMask) {
    case YoraEventLoopEventIn:
        return xStreamBufferBytesAvailable(handle_of(buffer)) > 0;
    case YoraEventLoopEventOut:
        return xStreamBufferSpacesAvailable(handle_of(buffer)) > 0;
    default:
        sync_object_bad_direction();
    }
}

}  // namespace

extern "C" {

const YoraEventLoopContract yora_stream_buffer_event_loop_contract = {
    .get_link = stream_buffer_get_link,
    .get_level = stream_buffer_get_level,
};

YoraStreamBuffer* yora_stream_buffer_alloc(size_t size, size_t trigger_level) {
    yora_check(!yora_kernel_is_irq_or_masked());
    // The upper bound keeps the sum in the allocation below from wrapping around to a small block.
    yora_check(size > 0 && size < SIZE_MAX - sizeof(YoraStreamBuffer) - 1);

    // The kernel keeps one byte free, so size + 1 bytes hold size usable ones.
    YoraStreamBuffer* buffer = (YoraStreamBuffer*)malloc(sizeof(YoraStreamBuffer) + size + 1);
    buffer->trigger_level = trigger_level;
    StreamBufferHandle_t handle =
        xStreamBufferGenericCreateStatic(size, trigger_level, pdFALSE, buffer->buffer, &buffer->container);
    yora_check(handle == handle_of(buffer));
    return buffer;
}

void yora_stream_buffer_free(YoraStreamBuffer* buffer) {
    yora_check(!yora_kernel_is_irq_or_masked());
    yora_check(buffer != nullptr);
    yora_check(sync_object_is_unsubscribed(&buffer->event_loop_link));
    // The kernel object lives in this memory, so it has to be deleted before the memory is freed.
    vStreamBufferDelete(handle_of(buffer));
    free(buffer);
}

// The result may be less than length when space runs out, so callers must check it.
size_t yora_stream_buffer_send(YoraStreamBuffer* buffer, const void* data, size_t length, uint32_t timeout) {
    yora_check(buffer != nullptr);
    // The context is read once, so the kernel call and the yield at the end agree on it.
    bool from_isr = yora_kernel_is_irq_or_masked();
    BaseType_t woken = pdFALSE;
    size_t stored = from_isr ? xStreamBufferSendFromISR(handle_of(buffer), data, length, &woken)
                             : xStreamBufferSend(handle_of(buffer), data, length, timeout);
    // The test looks at everything buffered, not just this send. With a trigger level of 8 and 5
    // bytes waiting, sending 3 notifies and sending 2 does not. A trigger level of 0 notifies
    // after any send that stored something.
    if(stored > 0 && xStreamBufferBytesAvailable(handle_of(buffer)) >= buffer->trigger_level) {
        yora_event_loop_link_notify(&buffer->event_loop_link, YoraEventLoopEventIn);
    }
    if(from_isr) portYIELD_FROM_ISR(woken);
    return stored;
}

size_t yora_stream_buffer_receive(YoraStreamBuffer* buffer, void* data, size_t length, uint32_t timeout) {
    yora_check(buffer != nullptr);
    bool from_isr = yora_kernel_is_irq_or_masked();
    BaseType_t woken = pdFALSE;
    size_t received = from_isr ? xStreamBufferReceiveFromISR(handle_of(buffer), data, length, &woken)
                               : xStreamBufferReceive(handle_of(buffer), data, length, timeout);
    // Unlike a send, a receive has no threshold: one byte taken is enough to report free space to
    // the loop.
    if(received > 0) yora_event_loop_link_notify(&buffer->event_loop_link, YoraEventLoopEventOut);
    if(from_isr) portYIELD_FROM_ISR(woken);
    return received;
}

size_t yora_stream_buffer_bytes_available(YoraStreamBuffer* buffer) {
    yora_check(buffer != nullptr);
    return xStreamBufferBytesAvailable(handle_of(buffer));
}

}  // extern "C"
