#include "event_loop.h"

#include <stdlib.h>

#include <algorithm>

#include "check.h"
#include "event_loop_i.h"
#include "log.h"
#include "task.h"
#include "yora_message_queue.h"
#include "yora_semaphore.h"
#include "yora_stream_buffer.h"

#define TAG "YoraEventLoop"

namespace {

constexpr UBaseType_t event_loop_notify_index = 2;

// --- tree: subscriptions ordered by object address ---------------------------

YoraEventLoopItem** tree_lower_bound(YoraEventLoopTree& tree, YoraEventLoopObject* object) {
    return std::lower_bound(tree.items, tree.items + tree.count, object,
                            [](const YoraEventLoopItem* item, YoraEventLoopObject* key) {
                                return reinterpret_cast<uintptr_t>(item->object) < reinterpret_cast<uintptr_t>(key);
                            });
}

YoraEventLoopItem* tree_find(YoraEventLoopTree& tree, YoraEventLoopObject* object) {
    YoraEventLoopItem** slot = tree_lower_bound(tree, object);
    if(slot == tree.items + tree.count || (*slot)->object != object) return nullptr;
    return *slot;
}

void tree_insert(YoraEventLoopTree& tree, YoraEventLoopItem* item) {
    if(tree.count == tree.capacity) {
        size_t capacity = tree.capacity ? tree.capacity * 2 : 4;
        tree.items = static_cast<YoraEventLoopItem**>(realloc(tree.items, capacity * sizeof(*tree.items)));
        tree.capacity = capacity;
    }
    YoraEventLoopItem** slot = tree_lower_bound(tree, item->object);
    std::move_backward(slot, tree.items + tree.count, tree.items + tree.count + 1);
    *slot = item;
    tree.count++;
}

void tree_erase(YoraEventLoopTree& tree, YoraEventLoopItem* item) {
    YoraEventLoopItem** slot = tree_lower_bound(tree, item->object);
    yora_check(slot != tree.items + tree.count && *slot == item);
    std::move(slot + 1, tree.items + tree.count, slot);
    tree.count--;
}

// --- waiting list (touched by interrupts: callers hold the critical section) -

void item_notify(YoraEventLoopItem* item) {
    YoraEventLoopCriticalSection critical;
    YoraEventLoop* loop = item->owner;
    if(!loop->waiting_list.contains(item)) loop->waiting_list.append(item);
    yora_event_loop_raise(loop, YoraEventLoopFlagEvent);
}

YoraEventLoopItem** link_slot(YoraEventLoopLink* link, YoraEventLoopEvent event) {
    switch(event & YoraEventLoopEventMask) {
    case YoraEventLoopEventIn:
        return &link->item_in;
    case YoraEventLoopEventOut:
        return &link->item_out;
    default:
        yora_crash("Fatal Error");
    }
}

// Clears the object's link and takes the item off the waiting list, so that
// nothing outside the loop can reach the item any more.
void item_detach(YoraEventLoop* loop, YoraEventLoopItem* item) {
    YoraEventLoopCriticalSection critical;
    YoraEventLoopItem** slot = link_slot(item->contract->get_link(item->object), item->event);
    yora_check(*slot == item);
    *slot = nullptr;
    if(loop->waiting_list.contains(item)) loop->waiting_list.remove(item);
}

// --- processing --------------------------------------------------------------

YoraEventLoopProcessStatus item_call(YoraEventLoop* loop, YoraEventLoopItem* item) {
    const auto direction = static_cast<YoraEventLoopEvent>(item->event & YoraEventLoopEventMask);
    const bool edge = item->event & YoraEventLoopEventFlagEdge;
    // A level subscription whose condition went away before its turn has
    // nothing to do; a Once subscription stays armed until it is really called.
    if(!edge && !item->contract->get_level(item->object, direction)) {
        return YoraEventLoopProcessStatusComplete;
    }
    if(item->event & YoraEventLoopEventFlagOnce) yora_event_loop_unsubscribe(loop, item->object);

    item->callback(item->object, item->callback_context);

    // Once unsubscribed the object may already be gone: never ask it again.
    if(item->owner == nullptr) return YoraEventLoopProcessStatusFreeLater;
    if(!edge && item->contract->get_level(item->object, direction)) return YoraEventLoopProcessStatusIncomplete;
    return YoraEventLoopProcessStatusComplete;
}

void process_waiting_item(YoraEventLoop* loop) {
    YoraEventLoopItem* item;
    {
        YoraEventLoopCriticalSection critical;
        item = loop->waiting_list.head;
        if(item) loop->waiting_list.remove(item);
    }
    if(item) {
        loop->current_item = item;
        YoraEventLoopProcessStatus status = item_call(loop, item);
        loop->current_item = nullptr;
        if(item->owner == nullptr) status = YoraEventLoopProcessStatusFreeLater;

        switch(status) {
        case YoraEventLoopProcessStatusComplete:
            break;
        case YoraEventLoopProcessStatusIncomplete:
            item_notify(item);
            break;
        case YoraEventLoopProcessStatusFreeLater:
            free(item);
            break;
        default:
            yora_crash("Fatal Error");
        }
    }

    YoraEventLoopCriticalSection critical;
    if(loop->waiting_list.head) yora_event_loop_raise(loop, YoraEventLoopFlagEvent);
}

// Runs the calls queued up to now; calls they queue wait for the next turn,
// so a call that re-queues itself cannot shut out the rest of the loop.
void process_pending(YoraEventLoop* loop) {
    YoraEventLoopPendingQueueItem* batch;
    {
        YoraEventLoopCriticalSection critical;
        batch = loop->pending_queue.head;
        loop->pending_queue.head = nullptr;
        loop->pending_queue.tail = nullptr;
    }
    while(batch) {
        YoraEventLoopPendingQueueItem* next = batch->next;
        batch->callback(batch->context);
        free(batch);
        batch = next;
    }
}

// A raise can find no bits: a set of 0, or a set whose bits an earlier turn
// already took before its raise came. The callback is told of events only;
// the one in the system (the back display's) would only take and give a mutex
// for an empty set, and nothing depends on being called without events.
void process_custom(YoraEventLoop* loop) {
    if(!loop->custom.callback) return;
    uint32_t events;
    {
        YoraEventLoopCriticalSection critical;
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    if(events) loop->custom.callback(events, loop->custom.context);
}

uint32_t tick_wait_time(const YoraEventLoop* loop, uint32_t now) {
    if(!loop->tick.callback) return YoraWaitForever;
    uint32_t elapsed = now - loop->tick.prev_time;
    return elapsed >= loop->tick.interval ? 0 : loop->tick.interval - elapsed;
}

void process_tick(YoraEventLoop* loop) {
    if(!loop->tick.callback) return;
    if(yora_get_tick() - loop->tick.prev_time < loop->tick.interval) return;
    // Step by the interval, not to now: the tick keeps its phase.
    loop->tick.prev_time += loop->tick.interval;
    loop->tick.callback(loop->tick.callback_context);
}

// A stop drops whatever else woke the loop with it; the work behind those
// bits is still queued, so a new run raises them again from the queues.
void raise_queued_work(YoraEventLoop* loop) {
    uint32_t flags = 0;
    YoraEventLoopCriticalSection critical;
    if(loop->waiting_list.head) flags |= YoraEventLoopFlagEvent;
    if(loop->timer_queue.head) flags |= YoraEventLoopFlagTimer;
    if(loop->pending_queue.head) flags |= YoraEventLoopFlagPending;
    if(loop->custom.events && loop->custom.callback) flags |= YoraEventLoopFlagCustom;
    if(flags) yora_event_loop_raise(loop, flags);
}

}  // namespace

// --- shared with the timers ----------------------------------------------------

void yora_event_loop_raise(YoraEventLoop* loop, uint32_t flags) {
    auto task = static_cast<TaskHandle_t>(loop->thread_id);
    if(yora_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        xTaskGenericNotifyFromISR(task, event_loop_notify_index, flags, eSetBits, nullptr, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskGenericNotify(task, event_loop_notify_index, flags, eSetBits, nullptr);
    }
}

void yora_event_loop_check_owner(const YoraEventLoop* loop) {
    yora_check(loop);
    yora_check(loop->thread_id == yora_thread_get_current_id());
}

// --- owner-thread interface ------------------------------------------------------

YoraEventLoop* yora_event_loop_alloc(void) {
    YoraThread* thread = yora_thread_get_current();
    yora_check(thread);

    auto* loop = static_cast<YoraEventLoop*>(calloc(1, sizeof(YoraEventLoop)));
    loop->thread_id = yora_thread_get_current_id();
    loop->state = YoraEventLoopStateStopped;

    xTaskGenericNotifyStateClear(nullptr, event_loop_notify_index);
    ulTaskGenericNotifyValueClear(nullptr, event_loop_notify_index, 0xFFFFFFFFU);

    if(!yora_thread_get_signal_callback(thread)) {
        yora_thread_set_signal_callback(thread, yora_event_loop_signal_callback, loop);
        loop->owns_signal_callback = true;
    }
    return loop;
}

void yora_event_loop_free(YoraEventLoop* loop) {
    yora_event_loop_check_owner(loop);
    yora_check(loop->state == YoraEventLoopStateStopped);

    YoraThread* thread = yora_thread_get_current();
    if(loop->owns_signal_callback && yora_thread_get_signal_callback(thread) == yora_event_loop_signal_callback) {
        yora_thread_set_signal_callback(thread, nullptr, nullptr);
    }

    yora_event_loop_process_timer_queue(loop);
    yora_check(loop->timer_list.head == nullptr);
    yora_check(loop->waiting_list.head == nullptr);

    // A subscription left behind would leave its object pointing into a freed
    // loop: cut every one loose so later changes of the object wake nobody.
    for(size_t i = 0; i < loop->tree.count; i++) {
        item_detach(loop, loop->tree.items[i]);
        free(loop->tree.items[i]);
    }
    free(loop->tree.items);

    while(YoraEventLoopPendingQueueItem* pending = loop->pending_queue.head) {
        loop->pending_queue.head = pending->next;
        free(pending);
    }

    uint32_t left = ulTaskGenericNotifyValueClear(nullptr, event_loop_notify_index, 0xFFFFFFFFU);
    if(left) YORA_LOG_D(TAG, "Some events were not processed: 0x%lx", static_cast<unsigned long>(left));
    xTaskGenericNotifyStateClear(nullptr, event_loop_notify_index);

    free(loop);
}

void yora_event_loop_run(YoraEventLoop* loop) {
    yora_event_loop_check_owner(loop);
    yora_check(loop->state == YoraEventLoopStateStopped);

    if(loop->tick.callback) loop->tick.prev_time = yora_get_tick();
    raise_queued_work(loop);
    loop->state = YoraEventLoopStateRunning;

    while(true) {
        // The wait ends at the deadline itself: counted from the tick it was
        // computed at, so a tick that falls before the task blocks cannot
        // push the next timer or tick back by one.
        const uint32_t now = yora_get_tick();
        uint32_t wait = std::min(yora_event_loop_get_timer_wait_time(loop, now), tick_wait_time(loop, now));
        uint32_t flags = 0;
        if(xTaskGenericNotifyWaitFrom(event_loop_notify_index, 0, YoraEventLoopFlagAll, &flags, now, wait) ==
           pdTRUE) {
            if(flags & YoraEventLoopFlagStop) {
                loop->state = YoraEventLoopStateStopped;
                return;
            }
            if(flags & YoraEventLoopFlagEvent) process_waiting_item(loop);
            if(flags & YoraEventLoopFlagTimer) yora_event_loop_process_timer_queue(loop);
            if(flags & YoraEventLoopFlagPending) process_pending(loop);
            if(flags & YoraEventLoopFlagCustom) process_custom(loop);
        }
        if(!yora_event_loop_process_expired_timers(loop)) process_tick(loop);
    }
}

void yora_event_loop_object_subscribe(YoraEventLoop* loop, YoraEventLoopObject* object,
                                      const YoraEventLoopContract* contract, YoraEventLoopEvent event,
                                      YoraEventLoopEventCallback callback, void* context) {
    yora_event_loop_check_owner(loop);
    yora_check(object);
    yora_check(contract);
    yora_check(callback);
    yora_check(tree_find(loop->tree, object) == nullptr);

    auto* item = static_cast<YoraEventLoopItem*>(calloc(1, sizeof(YoraEventLoopItem)));
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;

    tree_insert(loop->tree, item);

    YoraEventLoopCriticalSection critical;
    YoraEventLoopItem** slot = link_slot(contract->get_link(object), event);
    yora_check(*slot == nullptr);
    *slot = item;
    const auto direction = static_cast<YoraEventLoopEvent>(event & YoraEventLoopEventMask);
    if(!(event & YoraEventLoopEventFlagEdge) && contract->get_level(object, direction)) item_notify(item);
}

void yora_event_loop_subscribe_message_queue(YoraEventLoop* loop, YoraMessageQueue* queue,
                                             YoraEventLoopEvent event, YoraEventLoopEventCallback callback,
                                             void* context) {
    yora_event_loop_object_subscribe(loop, queue, &yora_message_queue_event_loop_contract, event, callback,
                                     context);
}

void yora_event_loop_subscribe_stream_buffer(YoraEventLoop* loop, YoraStreamBuffer* buffer,
                                             YoraEventLoopEvent event, YoraEventLoopEventCallback callback,
                                             void* context) {
    yora_event_loop_object_subscribe(loop, buffer, &yora_stream_buffer_event_loop_contract, event, callback,
                                     context);
}

void yora_event_loop_subscribe_semaphore(YoraEventLoop* loop, YoraSemaphore* semaphore, YoraEventLoopEvent event,
                                         YoraEventLoopEventCallback callback, void* context) {
    yora_event_loop_object_subscribe(loop, semaphore, &yora_semaphore_event_loop_contract, event, callback,
                                     context);
}

void yora_event_loop_unsubscribe(YoraEventLoop* loop, YoraEventLoopObject* object) {
    yora_event_loop_check_owner(loop);
    yora_check(object);
    YoraEventLoopItem* item = tree_find(loop->tree, object);
    yora_check(item && item->owner == loop);

    item_detach(loop, item);
    tree_erase(loop->tree, item);
    if(item == loop->current_item) {
        item->owner = nullptr;
    } else {
        free(item);
    }
}

void yora_event_loop_set_custom_event_callback(YoraEventLoop* loop, YoraEventLoopCustomCallback callback,
                                               void* context) {
    yora_event_loop_check_owner(loop);
    yora_check(callback);
    YoraEventLoopCriticalSection critical;
    loop->custom.callback = callback;
    loop->custom.context = context;
    if(loop->custom.events) yora_event_loop_raise(loop, YoraEventLoopFlagCustom);
}

void yora_event_loop_tick_set(YoraEventLoop* loop, uint32_t interval, YoraEventLoopTickCallback callback,
                              void* context) {
    yora_event_loop_check_owner(loop);
    if(callback) yora_check(interval != 0);
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    loop->tick.prev_time = yora_get_tick();
}

// --- any thread ----------------------------------------------------------------

void yora_event_loop_stop(YoraEventLoop* loop) {
    yora_check(loop);
    yora_event_loop_raise(loop, YoraEventLoopFlagStop);
}

void yora_event_loop_set_custom_event(YoraEventLoop* loop, uint32_t events) {
    yora_check(loop);
    {
        YoraEventLoopCriticalSection critical;
        loop->custom.events = loop->custom.events | events;
    }
    yora_event_loop_raise(loop, YoraEventLoopFlagCustom);
}

void yora_event_loop_pend_callback(YoraEventLoop* loop, YoraEventLoopPendingCallback callback, void* context) {
    yora_check(loop);
    yora_check(callback);
    yora_check(!yora_kernel_is_irq_or_masked());
    auto* pending = static_cast<YoraEventLoopPendingQueueItem*>(calloc(1, sizeof(YoraEventLoopPendingQueueItem)));
    pending->callback = callback;
    pending->context = context;

    YoraEventLoopCriticalSection critical;
    if(loop->pending_queue.tail) {
        loop->pending_queue.tail->next = pending;
    } else {
        loop->pending_queue.head = pending;
    }
    loop->pending_queue.tail = pending;
    yora_event_loop_raise(loop, YoraEventLoopFlagPending);
}

void yora_event_loop_link_notify(YoraEventLoopLink* link, YoraEventLoopEvent event) {
    yora_check(link);
    YoraEventLoopCriticalSection critical;
    YoraEventLoopItem* item = *link_slot(link, event);
    if(item) item_notify(item);
}

bool yora_event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    if(signal != YoraSignalExit) return false;
    yora_event_loop_stop(static_cast<YoraEventLoop*>(context));
    return true;
}
