// What a kernel object needs to be subscribable by a YoraEventLoop: a link
// embedded in the object and a contract that finds the link and reports the
// object's level. Kept apart from event_loop.h so the object wrappers can
// include it without pulling in the loop.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    YoraEventLoopEventIn = 0x00000001U,    // something to read
    YoraEventLoopEventOut = 0x00000002U,   // room to write
    YoraEventLoopEventMask = 0x00000003U,

    // Edge: call once per notification, without asking the level.
    YoraEventLoopEventFlagEdge = 0x00000004U,
    // Once: unsubscribe before the first call; the subscription ends with it.
    YoraEventLoopEventFlagOnce = 0x00000008U,
    YoraEventLoopEventFlagMask = 0xFFFFFFFCU,

    YoraEventLoopEventReserved = 0xFFFFFFFFU,
} YoraEventLoopEvent;

// Any subscribable object (message queue, stream buffer, semaphore).
typedef void YoraEventLoopObject;

typedef struct YoraEventLoopItem YoraEventLoopItem;

// Embedded in every subscribable object; zero-filled means "no subscriber".
// Written only by the loop inside its critical section.
typedef struct {
    YoraEventLoopItem* item_in;
    YoraEventLoopItem* item_out;
} YoraEventLoopLink;

typedef struct {
    // The object's embedded link. The object is never null.
    YoraEventLoopLink* (*get_link)(YoraEventLoopObject* object);
    // Whether the condition of `event` (its direction bits) holds right now.
    bool (*get_level)(YoraEventLoopObject* object, YoraEventLoopEvent event);
} YoraEventLoopContract;

// Called by an object after every change of its state, from any thread or
// interrupt: wakes the loop subscribed for that direction, if any. `event`
// must be exactly In or Out.
void yora_event_loop_link_notify(YoraEventLoopLink* link, YoraEventLoopEvent event);

#ifdef __cplusplus
}
#endif
