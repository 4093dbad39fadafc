// Stream and message buffers: one writer, one reader; the reader wakes once the
// trigger level is reached (a message buffer: once a whole message is in).
#include <algorithm>
#include <cstring>

#include "kernel_core.h"

using namespace kcore;

namespace {
// Set at creation and cleared on deletion; stream_of asserts on it, which catches a stale handle.
constexpr uint32_t kStreamMagic = 0x5354524D;   // "STRM"
using MessageLength = uint32_t;

StreamCb* stream_of(StreamBufferHandle_t h) {
    StreamCb* s = reinterpret_cast<StreamCb*>(h);
    KERNEL_ASSERT(s && s->magic == kStreamMagic);
    return s;
}

// Appends behind the stored bytes, wrapping at the end: with size 8, head 6 and count 1, three
// bytes go to 7, 0 and 1. It does not check for room, so the caller must make sure n fits, or
// unread bytes are overwritten.
void ring_write(StreamCb* s, const uint8_t* p, size_t n) {
    for(size_t i = 0; i < n; i++) s->storage[(s->head + s->count + i) % s->size] = p[i];
    s->count += n;
}

// Copies without consuming, which lets read look at a message's length and still leave the message
// in place. The caller keeps n within count.
void ring_peek(const StreamCb* s, uint8_t* p, size_t n) {
    for(size_t i = 0; i < n; i++) p[i] = s->storage[(s->head + i) % s->size];
}

void ring_drop(StreamCb* s, size_t n) {
    s->head = (s->head + n) % s->size;
    s->count -= n;
}

// The room a sender waits for. A message needs its 4-byte length as well, so 10 bytes take 14. A
// stream write is capped at the buffer size, as a longer one would wait for room that can never
// exist.
size_t required_space(const StreamCb* s, size_t length) {
    if(s->is_message) return length + sizeof(MessageLength);
    return std::min(length, s->size);
}

size_t write(StreamCb* s, const void* data, size_t length) {
    size_t space = s->size - s->count;
    if(s->is_message) {
        // A message goes in whole or not at all; a plain stream takes as much as fits.
        if(space < length + sizeof(MessageLength)) return 0;
        MessageLength l = MessageLength(length);
        ring_write(s, reinterpret_cast<const uint8_t*>(&l), sizeof l);
        ring_write(s, static_cast<const uint8_t*>(data), length);
        return length;
    }
    size_t n = std::min(space, length);
    ring_write(s, static_cast<const uint8_t*>(data), n);
    return n;
}

// For a message buffer one call takes exactly one message, its length prefix first and then that
// many bytes. A stream gives up to length bytes with no regard to how they were written.
size_t read(StreamCb* s, void* data, size_t length) {
    if(s->is_message) {
        if(s->count < sizeof(MessageLength)) return 0;
        MessageLength l;
        ring_peek(s, reinterpret_cast<uint8_t*>(&l), sizeof l);
        if(l > length) return 0;   // the caller's buffer is too small: the message stays
        ring_drop(s, sizeof l);
        ring_peek(s, static_cast<uint8_t*>(data), l);
        ring_drop(s, l);
        return l;
    }
    size_t n = std::min(s->count, length);
    ring_peek(s, static_cast<uint8_t*>(data), n);
    ring_drop(s, n);
    return n;
}

// A message is written whole within one kernel call, so any content at all means a complete
// message is there.
bool reader_may_wake(const StreamCb* s) { return s->is_message ? s->count > 0 : s->count >= s->trigger; }

// Task-level callers pass a null flag and call preempt_if_needed themselves; interrupt callers get
// the flag set when the woken task outranks the interrupted one.
void wake(Wait kind, StreamCb* s, BaseType_t* woken) {
    Tcb* t = best_waiter(kind, s);
    if(!t) return;
    make_ready(t, true);
    if(woken && k.current && t->priority > k.current->priority) *woken = pdTRUE;
}
}  // namespace

extern "C" {

StreamBufferHandle_t xStreamBufferGenericCreateStatic(size_t size, size_t trigger_level, BaseType_t is_message_buffer,
                                                      uint8_t* storage, StaticStreamBuffer_t* buffer_block) {
    static_assert(sizeof(StreamCb) <= sizeof(StaticStreamBuffer_t), "stream buffer block too small");
    // A trigger above the size could never be reached, so the reader would not be woken by data.
    // All size bytes are usable, because count tells full from empty.
    KERNEL_ASSERT(buffer_block && storage && size > 0 && trigger_level <= size);
    memset(buffer_block, 0, sizeof *buffer_block);
    StreamCb* s = reinterpret_cast<StreamCb*>(buffer_block);
    s->magic = kStreamMagic;
    s->is_message = is_message_buffer != pdFALSE;
    s->size = size;
    // A trigger of 0 is taken as 1, so that the reader wakes on the first byte.
    s->trigger = trigger_level ? trigger_level : 1;
    s->storage = storage;
    return reinterpret_cast<StreamBufferHandle_t>(s);
}

void vStreamBufferDelete(StreamBufferHandle_t buffer) { stream_of(buffer)->magic = 0; }

size_t xStreamBufferSend(StreamBufferHandle_t buffer, const void* data, size_t length, TickType_t ticks_to_wait) {
    StreamCb* s = stream_of(buffer);
    // A message that would not fit even in an empty buffer asserts instead of waiting in vain.
    KERNEL_ASSERT(!s->is_message || length + sizeof(MessageLength) <= s->size);
    KernelCall call;
    TickType_t start = k.tick;
    while(s->size - s->count < required_space(s, length)) {
        TickType_t left = remaining_ticks(start, ticks_to_wait);
        // Leaves the loop instead of returning, so a stream still sends what fits: with 4 bytes
        // free and 10 to send, 4 go in after the timeout and 4 is returned. A message returns 0.
        if(left == 0) break;
        block_current(Wait::StreamSend, s, left);
    }
    size_t n = write(s, data, length);
    if(n && reader_may_wake(s)) wake(Wait::StreamReceive, s, nullptr);
    preempt_if_needed();
    return n;
}

// Never waits: a stream may take fewer bytes than asked and a message that does not fit gives 0,
// so the caller must check the result.
size_t xStreamBufferSendFromISR(StreamBufferHandle_t buffer, const void* data, size_t length,
                                BaseType_t* higher_priority_task_woken) {
    KernelLock lock;
    StreamCb* s = stream_of(buffer);
    size_t n = write(s, data, length);
    if(n && reader_may_wake(s)) wake(Wait::StreamReceive, s, higher_priority_task_woken);
    return n;
}

size_t xStreamBufferReceive(StreamBufferHandle_t buffer, void* data, size_t length, TickType_t ticks_to_wait) {
    StreamCb* s = stream_of(buffer);
    KernelCall call;
    TickType_t start = k.tick;
    // Waits only while the buffer is empty. The trigger decides when a writer wakes a sleeping
    // reader, not whether a call may return: with trigger 8 and 3 bytes stored, the read gives
    // those 3 at once.
    while(s->count == 0) {
        TickType_t left = remaining_ticks(start, ticks_to_wait);
        if(left == 0) break;
        block_current(Wait::StreamReceive, s, left);
    }
    size_t n = read(s, data, length);
    // Any freed space wakes the writer, which checks in its own loop whether it is enough and
    // otherwise sleeps on for the ticks it has left.
    if(n) wake(Wait::StreamSend, s, nullptr);
    preempt_if_needed();
    return n;
}

size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t buffer, void* data, size_t length,
                                   BaseType_t* higher_priority_task_woken) {
    KernelLock lock;
    StreamCb* s = stream_of(buffer);
    size_t n = read(s, data, length);
    if(n) wake(Wait::StreamSend, s, higher_priority_task_woken);
    return n;
}

// For a message buffer the length prefixes are counted too: one 10-byte message reports 14.
size_t xStreamBufferBytesAvailable(StreamBufferHandle_t buffer) { return stream_of(buffer)->count; }

// Raw free bytes: with 10 free, the longest message that fits is 6 bytes, as 4 go to its length.
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t buffer) {
    StreamCb* s = stream_of(buffer);
    return s->size - s->count;
}

BaseType_t xStreamBufferReset(StreamBufferHandle_t buffer) {
    KernelLock lock;
    StreamCb* s = stream_of(buffer);
    // Refuses while a task is blocked on either side; otherwise the contents are dropped and the
    // size and trigger stay as created.
    if(best_waiter(Wait::StreamSend, s) || best_waiter(Wait::StreamReceive, s)) return pdFAIL;
    s->head = 0;
    s->count = 0;
    return pdPASS;
}

}  // extern "C"
