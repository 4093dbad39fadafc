// YoraMessageQueue: a queue of fixed-size messages passed by copy, on a
// kernel queue. A YoraEventLoop can subscribe to it (In: a message waits,
// Out: there is room).
//
// Put, get, count and space may be called from interrupts (timeout 0 there);
// alloc and free only from threads with interrupts unmasked.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "event_loop_link.h"
#include "thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct YoraMessageQueue YoraMessageQueue;

// Both counts non-zero.
YoraMessageQueue* yora_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
// The queue must not be subscribed to a loop.
void yora_message_queue_free(YoraMessageQueue* queue);

// Copies msg_size bytes to the back / out of the front. Ok; Timeout (a
// non-zero timeout ran out); Resource (timeout 0 and full / empty);
// Parameter (null msg, or a non-zero timeout in an interrupt).
YoraStatus yora_message_queue_put(YoraMessageQueue* queue, const void* msg, uint32_t timeout);
YoraStatus yora_message_queue_get(YoraMessageQueue* queue, void* msg, uint32_t timeout);

uint32_t yora_message_queue_get_count(YoraMessageQueue* queue);
uint32_t yora_message_queue_get_space(YoraMessageQueue* queue);

extern const YoraEventLoopContract yora_message_queue_event_loop_contract;

#ifdef __cplusplus
}
#endif
