// Stream buffers: one writer, one reader, a byte stream with a trigger level.
#pragma once
#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares a byte pipe between one writer and one reader, held in storage and a control block that
// the caller supplies. Tasks send and receive with a tick limit, while the FromISR forms return at
// once and report whether a switch is due.
typedef struct StreamBufferDef_t* StreamBufferHandle_t;

// `storage` holds size + 1 bytes. A blocked reader wakes once `trigger_level` bytes are available.
StreamBufferHandle_t xStreamBufferGenericCreateStatic(size_t size, size_t trigger_level, BaseType_t is_message_buffer,
                                                      uint8_t* storage, StaticStreamBuffer_t* buffer_block);
void vStreamBufferDelete(StreamBufferHandle_t buffer);
size_t xStreamBufferSend(StreamBufferHandle_t buffer, const void* data, size_t length, TickType_t ticks_to_wait);
size_t xStreamBufferSendFromISR(StreamBufferHandle_t buffer, const void* data, size_t length,
                                BaseType_t* higher_priority_task_woken);
// Returns the number of bytes copied, which can be below `length`, and 0 when nothing arrived in
// time.
size_t xStreamBufferReceive(StreamBufferHandle_t buffer, void* data, size_t length, TickType_t ticks_to_wait);
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t buffer, void* data, size_t length,
                                   BaseType_t* higher_priority_task_woken);
size_t xStreamBufferBytesAvailable(StreamBufferHandle_t buffer);
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t buffer);
BaseType_t xStreamBufferReset(StreamBufferHandle_t buffer);

// pdFALSE selects a plain byte stream, which keeps no boundaries between sends. For a `size` of
// 64, `storage` must have 65 bytes.
#define xStreamBufferCreateStatic(size, trigger, storage, block) \
    xStreamBufferGenericCreateStatic((size), (trigger), pdFALSE, (storage), (block))

#ifdef __cplusplus
}
#endif
