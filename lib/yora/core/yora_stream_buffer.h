// YoraStreamBuffer: a byte stream from one writer to one reader with a
// trigger level, on a kernel stream buffer. A YoraEventLoop can subscribe to
// it (In: bytes available, Out: free space); a subscribed loop is woken once
// a send leaves at least the trigger level buffered. Send, receive and
// bytes_available work from interrupts (the timeout is ignored there).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct YoraStreamBuffer YoraStreamBuffer;

// `size` usable bytes (> 0). A reader blocked in receive wakes once
// `trigger_level` bytes are available.
YoraStreamBuffer* yora_stream_buffer_alloc(size_t size, size_t trigger_level);
// The buffer must not be subscribed to a loop.
void yora_stream_buffer_free(YoraStreamBuffer* buffer);

// Bytes stored / bytes read.
size_t yora_stream_buffer_send(YoraStreamBuffer* buffer, const void* data, size_t length, uint32_t timeout);
size_t yora_stream_buffer_receive(YoraStreamBuffer* buffer, void* data, size_t length, uint32_t timeout);
size_t yora_stream_buffer_bytes_available(YoraStreamBuffer* buffer);

extern const YoraEventLoopContract yora_stream_buffer_event_loop_contract;

#ifdef __cplusplus
}
#endif
