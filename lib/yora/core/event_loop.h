// Per-thread event loop: one wait that wakes for subscribed kernel objects,
// the loop's timers, a periodic tick, custom event bits, deferred calls and a
// stop request. Every callback runs on the loop's own thread, one at a time.
//
// Owner-thread only (fatal from any other thread): alloc, free, run,
// subscribe, unsubscribe, set_custom_event_callback, tick_set.
// Any thread or interrupt: stop, set_custom_event, link_notify.
// Any thread, not an interrupt: pend_callback.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct YoraEventLoop YoraEventLoop;

typedef struct YoraMessageQueue YoraMessageQueue;
typedef struct YoraStreamBuffer YoraStreamBuffer;
typedef struct YoraSemaphore YoraSemaphore;

typedef enum {
    YoraEventLoopStateStopped = 0,
    YoraEventLoopStateRunning = 1,
} YoraEventLoopState;

// Bits of the owner thread's notification value at index 2.
typedef enum {
    YoraEventLoopFlagEvent = 1U << 0,
    YoraEventLoopFlagStop = 1U << 1,
    YoraEventLoopFlagTimer = 1U << 2,
    YoraEventLoopFlagPending = 1U << 3,
    YoraEventLoopFlagCustom = 1U << 4,
    YoraEventLoopFlagAll = 0x1FU,
} YoraEventLoopFlag;

typedef enum {
    YoraEventLoopProcessStatusComplete = 0,
    YoraEventLoopProcessStatusIncomplete = 1,
    YoraEventLoopProcessStatusFreeLater = 2,
} YoraEventLoopProcessStatus;

// The one signal the loop answers when installed as a thread's signal callback.
#ifndef YORA_SIGNAL_EXIT_DEFINED
#define YORA_SIGNAL_EXIT_DEFINED
enum { YoraSignalExit = 0 };
#endif

typedef void (*YoraEventLoopEventCallback)(YoraEventLoopObject* object, void* context);
typedef void (*YoraEventLoopTickCallback)(void* context);
typedef void (*YoraEventLoopCustomCallback)(uint32_t events, void* context);
typedef void (*YoraEventLoopPendingCallback)(void* context);

// Must run on a YoraThread, which becomes the loop's owner. Installs
// yora_event_loop_signal_callback on the thread if it has none.
YoraEventLoop* yora_event_loop_alloc(void);
// The loop must be stopped, with every timer freed and nothing subscribed
// that still has an event waiting. Queued deferred calls are dropped.
void yora_event_loop_free(YoraEventLoop* loop);

// Runs until yora_event_loop_stop. Work left over from an earlier run
// (waiting subscriptions, timer requests, deferred calls, custom events) is
// picked up at once.
void yora_event_loop_run(YoraEventLoop* loop);
void yora_event_loop_stop(YoraEventLoop* loop);

// One subscription per object per loop, and one per direction per object.
// A level subscription (no Edge flag) whose condition already holds is
// called on the next run without waiting for a change.
void yora_event_loop_subscribe_message_queue(YoraEventLoop* loop, YoraMessageQueue* queue,
                                             YoraEventLoopEvent event, YoraEventLoopEventCallback callback,
                                             void* context);
void yora_event_loop_subscribe_stream_buffer(YoraEventLoop* loop, YoraStreamBuffer* buffer,
                                             YoraEventLoopEvent event, YoraEventLoopEventCallback callback,
                                             void* context);
void yora_event_loop_subscribe_semaphore(YoraEventLoop* loop, YoraSemaphore* semaphore, YoraEventLoopEvent event,
                                         YoraEventLoopEventCallback callback, void* context);
void yora_event_loop_object_subscribe(YoraEventLoop* loop, YoraEventLoopObject* object,
                                      const YoraEventLoopContract* contract, YoraEventLoopEvent event,
                                      YoraEventLoopEventCallback callback, void* context);
// Allowed from inside the object's own callback: nothing more is called for
// it and the subscription is released when the callback returns.
void yora_event_loop_unsubscribe(YoraEventLoop* loop, YoraEventLoopObject* object);

// Custom events: bits ORed together until the loop hands them to the callback
// in one call. Bits set before a callback exists wait for it.
void yora_event_loop_set_custom_event_callback(YoraEventLoop* loop, YoraEventLoopCustomCallback callback,
                                               void* context);
void yora_event_loop_set_custom_event(YoraEventLoop* loop, uint32_t events);

// Periodic tick every `interval` ticks, keeping its phase: a late tick is
// followed by a quicker one. A null callback switches it off.
void yora_event_loop_tick_set(YoraEventLoop* loop, uint32_t interval, YoraEventLoopTickCallback callback,
                              void* context);

// Runs `callback(context)` on the loop's thread at its next turn. Calls run
// in the order they were queued; a call queued by a deferred call runs at
// the following turn, after the loop has looked at its other work.
void yora_event_loop_pend_callback(YoraEventLoop* loop, YoraEventLoopPendingCallback callback, void* context);

// Thread signal callback: YoraSignalExit stops the loop given as context.
bool yora_event_loop_signal_callback(uint32_t signal, void* arg, void* context);

#ifdef __cplusplus
}
#endif
