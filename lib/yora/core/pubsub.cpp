/*
 * Keeps a hub's subscribers in a singly linked list and calls each one for a published message.
 * Subscribing, unsubscribing and publishing take the same mutex, and publishing holds it until the
 * last callback returns, so the list cannot change while it is walked. A hub has to be emptied of
 * subscriptions before it is freed.
 */
#include "pubsub.h"

#include <stdlib.h>

#include "check.h"
#include "yora_mutex.h"

namespace {

struct PubSubNode {
    PubSubNode* next;
    // Callers hold a pointer to this member as their handle, so the node must not move or be freed
    // before it is unsubscribed.
    YoraPubSubSubscription subscription;
};

}  // namespace

struct YoraPubSub {
    PubSubNode* items;   // newest first
    YoraMutex* mutex;
};

namespace {

class HubLock {
public:
    explicit HubLock(YoraPubSub* pubsub) : mutex_(pubsub->mutex) {
        yora_check(yora_mutex_acquire(mutex_, YoraWaitForever) == YoraStatusOk);
    }
    ~HubLock() { yora_check(yora_mutex_release(mutex_) == YoraStatusOk); }
    HubLock(const HubLock&) = delete;
    HubLock& operator=(const HubLock&) = delete;

private:
    YoraMutex* mutex_;
};

}  // namespace

YoraPubSub* yora_pubsub_alloc(void) {
    auto* pubsub = static_cast<YoraPubSub*>(calloc(1, sizeof(YoraPubSub)));
    pubsub->mutex = yora_mutex_alloc(YoraMutexTypeNormal);
    return pubsub;
}

void yora_pubsub_free(YoraPubSub* pubsub) {
    yora_check(pubsub);
    yora_check(pubsub->items == nullptr);
    yora_mutex_free(pubsub->mutex);
    free(pubsub);
}

YoraPubSubSubscription* yora_pubsub_subscribe(YoraPubSub* pubsub, YoraPubSubCallback callback, void* context) {
    yora_check(pubsub);
    yora_check(callback);
    auto* node = static_cast<PubSubNode*>(calloc(1, sizeof(PubSubNode)));
    node->subscription.callback = callback;
    node->subscription.callback_context = context;

    HubLock lock(pubsub);
    node->next = pubsub->items;
    pubsub->items = node;
    return &node->subscription;
}

void yora_pubsub_unsubscribe(YoraPubSub* pubsub, YoraPubSubSubscription* subscription) {
    yora_assert(pubsub);
    yora_assert(subscription);
    PubSubNode* found = nullptr;
    {
        HubLock lock(pubsub);
        // Walking the links rather than the nodes lets the first node be removed like any other.
        for(PubSubNode** link = &pubsub->items; *link; link = &(*link)->next) {
            if(&(*link)->subscription == subscription) {
                found = *link;
                *link = found->next;
                break;
            }
        }
    }
    // A handle that is not in the list, such as one already removed, crashes here before anything
    // is freed.
    yora_check(found);
    free(found);
}

void yora_pubsub_publish(YoraPubSub* pubsub, const void* message) {
    yora_check(pubsub);
    HubLock lock(pubsub);
    for(PubSubNode* node = pubsub->items; node; node = node->next) {
        node->subscription.callback(message, node->subscription.callback_context);
    }
}
