// The loop's internals shared by event_loop.cpp and event_loop_timer.cpp.
// Nothing outside the core includes this.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "event_loop.h"
#include "event_loop_timer.h"
#include "kernel.h"
#include "thread.h"

struct YoraEventLoopItem {
    YoraEventLoop* owner;   // null: released once its running callback returns
    YoraEventLoopEvent event;
    YoraEventLoopObject* object;
    const YoraEventLoopContract* contract;
    YoraEventLoopEventCallback callback;
    void* callback_context;
    // Waiting-list link; both null while the item is not waiting.
    YoraEventLoopItem* waiting_prev;
    YoraEventLoopItem* waiting_next;
};

typedef enum : uint8_t {
    YoraEventLoopTimerRequestNone = 0,
    YoraEventLoopTimerRequestStart = 1,
    YoraEventLoopTimerRequestStop = 2,
    YoraEventLoopTimerRequestFree = 3,
} YoraEventLoopTimerRequest;

struct YoraEventLoopTimer {
    YoraEventLoop* owner;
    YoraEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;
    YoraEventLoopTimer* list_prev;
    YoraEventLoopTimer* list_next;
    YoraEventLoopTimer* queue_prev;
    YoraEventLoopTimer* queue_next;
    YoraEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

// Subscriptions ordered by object address; owner thread only.
typedef struct {
    YoraEventLoopItem** items;
    size_t count;
    size_t capacity;
} YoraEventLoopTree;

// Intrusive doubly linked FIFO; `Prev` and `Next` name the links inside T,
// so one object can sit in several lists at once.
template <typename T, T* T::*Prev, T* T::*Next>
struct YoraEventLoopList {
    T* head;
    T* tail;

    void append(T* item) {
        item->*Prev = tail;
        item->*Next = nullptr;
        if(tail) {
            tail->*Next = item;
        } else {
            head = item;
        }
        tail = item;
    }

    // Puts `item` right after `after`, or at the front when `after` is null.
    void insert_after(T* after, T* item) {
        T* next = after ? after->*Next : head;
        item->*Prev = after;
        item->*Next = next;
        if(next) {
            next->*Prev = item;
        } else {
            tail = item;
        }
        if(after) {
            after->*Next = item;
        } else {
            head = item;
        }
    }

    bool contains(const T* item) const { return item->*Prev != nullptr || head == item; }

    void remove(T* item) {
        if(item->*Prev) {
            (item->*Prev)->*Next = item->*Next;
        } else {
            head = item->*Next;
        }
        if(item->*Next) {
            (item->*Next)->*Prev = item->*Prev;
        } else {
            tail = item->*Prev;
        }
        item->*Prev = nullptr;
        item->*Next = nullptr;
    }
};

using YoraEventLoopWaitingList =
    YoraEventLoopList<YoraEventLoopItem, &YoraEventLoopItem::waiting_prev, &YoraEventLoopItem::waiting_next>;
using YoraEventLoopTimerList =
    YoraEventLoopList<YoraEventLoopTimer, &YoraEventLoopTimer::list_prev, &YoraEventLoopTimer::list_next>;
using YoraEventLoopTimerQueue =
    YoraEventLoopList<YoraEventLoopTimer, &YoraEventLoopTimer::queue_prev, &YoraEventLoopTimer::queue_next>;

typedef struct YoraEventLoopPendingQueueItem {
    YoraEventLoopPendingCallback callback;
    void* context;
    struct YoraEventLoopPendingQueueItem* next;
} YoraEventLoopPendingQueueItem;

typedef struct {
    YoraEventLoopPendingQueueItem* head;
    YoraEventLoopPendingQueueItem* tail;
} YoraEventLoopPendingQueue;

typedef struct {
    uint32_t interval;
    uint32_t prev_time;
    YoraEventLoopTickCallback callback;
    void* callback_context;
} YoraEventLoopTick;

typedef struct {
    volatile uint32_t events;
    YoraEventLoopCustomCallback callback;
    void* context;
} YoraEventLoopCustom;

struct YoraEventLoop {
    YoraThreadId thread_id;
    volatile YoraEventLoopState state;
    YoraEventLoopItem* volatile current_item;
    YoraEventLoopTree tree;
    YoraEventLoopWaitingList waiting_list;
    YoraEventLoopTimerList timer_list;   // soonest first
    YoraEventLoopTimerQueue timer_queue;  // requests not yet applied, oldest first
    YoraEventLoopPendingQueue pending_queue;
    YoraEventLoopTick tick;
    YoraEventLoopCustom custom;
    // This loop put its signal callback on the thread and takes it off again.
    bool owns_signal_callback;
};

// Raises `flags` on the loop's owner, from a thread or an interrupt.
void yora_event_loop_raise(YoraEventLoop* loop, uint32_t flags);
void yora_event_loop_check_owner(const YoraEventLoop* loop);

// Timer side of the loop (event_loop_timer.cpp).
void yora_event_loop_process_timer_queue(YoraEventLoop* loop);
// Wait until the soonest timer is due; YoraWaitForever-like 0xFFFFFFFF when none.
uint32_t yora_event_loop_get_timer_wait_time(YoraEventLoop* loop, uint32_t now);
// Fires at most one due timer; true when one fired.
bool yora_event_loop_process_expired_timers(YoraEventLoop* loop);

// Scoped, nestable critical section; usable from interrupts.
class YoraEventLoopCriticalSection {
public:
    YoraEventLoopCriticalSection() : info_(__yora_critical_enter()) {}
    ~YoraEventLoopCriticalSection() { __yora_critical_exit(info_); }
    YoraEventLoopCriticalSection(const YoraEventLoopCriticalSection&) = delete;
    YoraEventLoopCriticalSection& operator=(const YoraEventLoopCriticalSection&) = delete;

private:
    __YoraCriticalInfo info_;
};
