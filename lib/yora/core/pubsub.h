// A hub that fans one message out to every subscriber by calling their
// callbacks synchronously on the publisher's thread, newest subscriber first.
// Not from interrupts. A callback must not subscribe, unsubscribe or publish
// on the hub that is calling it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct YoraPubSub YoraPubSub;

typedef void (*YoraPubSubCallback)(const void* message, void* context);

typedef struct {
    YoraPubSubCallback callback;
    void* callback_context;
} YoraPubSubSubscription;

YoraPubSub* yora_pubsub_alloc(void);
// Every subscription must have been removed.
void yora_pubsub_free(YoraPubSub* pubsub);

// The handle stays valid until it is unsubscribed; unsubscribing it twice is fatal.
YoraPubSubSubscription* yora_pubsub_subscribe(YoraPubSub* pubsub, YoraPubSubCallback callback, void* context);
void yora_pubsub_unsubscribe(YoraPubSub* pubsub, YoraPubSubSubscription* subscription);

// `message` only has to live for the duration of the call.
void yora_pubsub_publish(YoraPubSub* pubsub, const void* message);

#ifdef __cplusplus
}
#endif
