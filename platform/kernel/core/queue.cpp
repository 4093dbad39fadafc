// Queues, counting and binary semaphores, mutexes (with priority inheritance) and
// recursive mutexes: one control block, one set of wait rules.
#include <cstring>

#include "kernel_core.h"

using namespace kcore;

namespace {
// Written by init and cleared by vQueueDelete, so queue_of can tell a live control block from a
// null, never created or deleted handle.
constexpr uint32_t kQueueMagic = 0x51554555;   // "QUEU"

QueueCb* queue_of(QueueHandle_t h) {
    QueueCb* q = reinterpret_cast<QueueCb*>(h);
    KERNEL_ASSERT(q && q->magic == kQueueMagic);
    return q;
}

// Both mutex types share the holder, inheritance and give rules; only the nesting calls at the end
// of the file tell them apart.
bool is_mutex(const QueueCb* q) {
    return q->type == queueQUEUE_TYPE_MUTEX || q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

// Builds the control block inside the caller's own memory, so block and storage must outlive the
// queue. Storage may be null only when item_size is 0, as for semaphores and mutexes, where count
// alone carries the state. The memset leaves the queue empty, with no holder and no nesting.
QueueCb* init(StaticQueue_t* block, UBaseType_t length, UBaseType_t item_size, uint8_t* storage, uint8_t type) {
    static_assert(sizeof(QueueCb) <= sizeof(StaticQueue_t), "queue control block outgrew StaticQueue_t");
    KERNEL_ASSERT(block && length > 0 && (item_size == 0 || storage));
    QueueCb* q = reinterpret_cast<QueueCb*>(block);
    memset(block, 0, sizeof *block);
    q->magic = kQueueMagic;
    q->type = type;
    q->length = length;
    q->item_size = item_size;
    q->storage = storage;
    return q;
}

// Count is 1 while a mutex is free and 0 while it is held. The caller must have seen count at 1,
// as get does.
void take_mutex(QueueCb* q) {
    q->count = 0;
    q->holder = k.current;
    q->recursion = 1;
    // Before the scheduler starts there is no task to own it (start-up code
    // guarding shared state); nobody can inherit from it then either.
    if(!k.current) return;
    // Pushed on the front of the task's list of held mutexes, so a task can hold several at once.
    q->next_held = k.current->held_mutexes;
    k.current->held_mutexes = q;
    // Tasks still blocked on it (the give woke only the best one) lend the new
    // holder their priority from now on, not only once the next one blocks.
    refresh_priority(k.current);
}

// Undoes take_mutex. The list is walked through the address of each link, so the first entry and a
// middle one are unlinked the same way and mutexes may be given back in any order. With no holder,
// as before the scheduler starts, the walk is skipped.
void release_mutex(QueueCb* q) {
    Tcb* holder = q->holder;
    for(QueueCb** p = holder ? &holder->held_mutexes : nullptr; p && *p; p = &(*p)->next_held) {
        if(*p == q) {
            *p = q->next_held;
            break;
        }
    }
    q->next_held = nullptr;
    q->holder = nullptr;
    q->recursion = 0;
    q->count = 1;
    // Done after the unlink, so that the priority is worked out from the mutexes the task still
    // holds.
    refresh_priority(holder);
}

// Copies an item in; false when full (never for overwrite).
bool put(QueueCb* q, const void* item, BaseType_t position) {
    if(is_mutex(q)) {
        KERNEL_ASSERT(q->holder == k.current);
        release_mutex(q);
        return true;
    }
    if(q->count >= q->length && position != queueOVERWRITE) return false;
    // Overwrite is allowed only at length 1. Emptying the queue first makes the slot below come
    // out as 0 and count end at 1, whether or not an item was there.
    if(position == queueOVERWRITE) {
        KERNEL_ASSERT(q->length == 1);
        q->count = 0;
        q->head = 0;
    }
    if(q->item_size) {
        UBaseType_t slot;
        if(position == queueSEND_TO_FRONT) {
            // Length is added before the 1 is taken off because the index is unsigned. With length
            // 4 and head 0 the new head is 3.
            q->head = (q->head + q->length - 1) % q->length;
            slot = q->head;
        } else {
            // The first free slot behind the stored items, wrapped: with length 4, head 3 and
            // count 2 it is 5 % 4 = 1.
            slot = (q->head + q->count) % q->length;
        }
        memcpy(q->storage + slot * q->item_size, item, q->item_size);
    }
    q->count++;
    return true;
}

// Takes the oldest item, or returns false at once when there is none; the waiting is left to
// queue_receive. The item is copied out before head moves on, and the copy is skipped for
// semaphores and for a null buffer.
bool get(QueueCb* q, void* buffer, bool peek = false) {
    if(q->count == 0) return false;
    if(is_mutex(q)) {
        take_mutex(q);
        return true;
    }
    if(q->item_size && buffer) memcpy(buffer, q->storage + q->head * q->item_size, q->item_size);
    if(!peek) {
        q->head = (q->head + 1) % q->length;
        q->count--;
    }
    return true;
}

// The interrupt-side wake-up: it readies the best waiter but does not switch, and leaves that to
// the caller through the flag. The flag is only ever set, never cleared, so one variable can
// collect the answer of several calls if it starts as pdFALSE. Equal priority does not set it.
void woken_flag(Wait kind, QueueCb* q, BaseType_t* woken) {
    Tcb* t = best_waiter(kind, q);
    if(!t) return;
    make_ready(t, true);
    if(woken && k.current && t->priority > k.current->priority) *woken = pdTRUE;
}

}  // namespace

namespace kcore {
// The wait is counted from `*start` when given, else from the tick at entry.
BaseType_t queue_receive(QueueCb* q, void* buffer, TickType_t ticks_to_wait, const TickType_t* start_tick) {
    KernelCall call;
    const TickType_t start = start_tick ? *start_tick : k.tick;
    for(;;) {
        // A wake-up hands nothing over. The task tries again each round, since another task may
        // have taken the item first.
        if(get(q, buffer)) {
            wake_one(Wait::QueueSend, q);
            preempt_if_needed();
            return pdTRUE;
        }
        // Counted from the original start, so repeated wake-ups don't stretch the wait: with start
        // 100 and 50 ticks, a failed retry at tick 130 has 20 left.
        TickType_t left = remaining_ticks(start, ticks_to_wait);
        if(left == 0) return errQUEUE_EMPTY;
        // Before the caller sleeps, the holder's priority is worked out anew with this waiter in
        // view. It is repeated each round, as the mutex may have a new holder by then.
        if(is_mutex(q) && q->holder) {
            k.current->blocked_on_mutex = q;
            refresh_priority(q->holder);
        }
        block_current(Wait::QueueReceive, q, left);
    }
}
}  // namespace kcore

namespace {
BaseType_t receive(QueueCb* q, void* buffer, TickType_t ticks_to_wait) {
    return queue_receive(q, buffer, ticks_to_wait, nullptr);
}
}  // namespace

extern "C" {

QueueHandle_t xQueueGenericCreateStatic(UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                                        StaticQueue_t* queue_block, uint8_t queue_type) {
    return reinterpret_cast<QueueHandle_t>(init(queue_block, length, item_size, storage, queue_type));
}

QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t max_count, UBaseType_t initial_count,
                                                  StaticQueue_t* queue_block) {
    KERNEL_ASSERT(initial_count <= max_count);
    // The semaphore is a queue of empty items: length is the highest count and a give or take only
    // moves count.
    QueueCb* q = init(queue_block, max_count, 0, nullptr, queueQUEUE_TYPE_COUNTING_SEMAPHORE);
    q->count = initial_count;
    return reinterpret_cast<QueueHandle_t>(q);
}

QueueHandle_t xQueueCreateMutexStatic(uint8_t queue_type, StaticQueue_t* queue_block) {
    KERNEL_ASSERT(queue_type == queueQUEUE_TYPE_MUTEX || queue_type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    QueueCb* q = init(queue_block, 1, 0, nullptr, queue_type);
    // A mutex starts out free, so the first take succeeds without a give.
    q->count = 1;
    return reinterpret_cast<QueueHandle_t>(q);
}

void vQueueDelete(QueueHandle_t queue) {
    KernelLock lock;
    QueueCb* q = queue_of(queue);
    // Deleting a queue that a task is blocked on is a caller's error and asserts; no waiter is
    // woken here.
    KERNEL_ASSERT(!best_waiter(Wait::QueueReceive, q) && !best_waiter(Wait::QueueSend, q));
    q->magic = 0;
}

BaseType_t xQueueGenericSend(QueueHandle_t queue, const void* item, TickType_t ticks_to_wait, BaseType_t position) {
    QueueCb* q = queue_of(queue);
    KernelCall call;
    TickType_t start = k.tick;
    for(;;) {
        // A free mutex has no holder, so a running task that gives it a second time gets pdFAIL
        // too. Before the scheduler starts both sides are null and the give goes through.
        if(is_mutex(q) && q->holder != k.current) return pdFAIL;   // only the holder gives
        if(put(q, item, position)) {
            wake_one(Wait::QueueReceive, q);
            preempt_if_needed();
            return pdTRUE;
        }
        TickType_t left = remaining_ticks(start, ticks_to_wait);
        if(left == 0) return errQUEUE_FULL;
        block_current(Wait::QueueSend, q, left);
    }
}

BaseType_t xQueueGenericSendFromISR(QueueHandle_t queue, const void* item, BaseType_t* higher_priority_task_woken,
                                    BaseType_t position) {
    KernelLock lock;
    QueueCb* q = queue_of(queue);
    // Mutex ownership is tied to k.current, which in an interrupt is merely the task that was
    // interrupted.
    KERNEL_ASSERT(!is_mutex(q));
    if(!put(q, item, position)) return errQUEUE_FULL;
    woken_flag(Wait::QueueReceive, q, higher_priority_task_woken);
    return pdTRUE;
}

BaseType_t xQueueReceive(QueueHandle_t queue, void* buffer, TickType_t ticks_to_wait) {
    return receive(queue_of(queue), buffer, ticks_to_wait);
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t queue, void* buffer, BaseType_t* higher_priority_task_woken) {
    KernelLock lock;
    QueueCb* q = queue_of(queue);
    KERNEL_ASSERT(!is_mutex(q));
    if(!get(q, buffer)) return pdFALSE;
    woken_flag(Wait::QueueSend, q, higher_priority_task_woken);
    return pdTRUE;
}

BaseType_t xQueueSemaphoreTake(QueueHandle_t queue, TickType_t ticks_to_wait) {
    return receive(queue_of(queue), nullptr, ticks_to_wait);
}

BaseType_t xQueueGiveFromISR(QueueHandle_t queue, BaseType_t* higher_priority_task_woken) {
    return xQueueGenericSendFromISR(queue, nullptr, higher_priority_task_woken, queueSEND_TO_BACK);
}

BaseType_t xQueueTakeMutexRecursive(QueueHandle_t mutex, TickType_t ticks_to_wait) {
    QueueCb* q = queue_of(mutex);
    KERNEL_ASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    // The holder goes one level deeper without blocking on itself. The null test matters before
    // the scheduler starts, when k.current is null as well and a free mutex would otherwise look
    // already held.
    if(q->holder && q->holder == k.current) {
        KernelCall call;
        q->recursion++;
        return pdTRUE;
    }
    return receive(q, nullptr, ticks_to_wait);
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t mutex) {
    QueueCb* q = queue_of(mutex);
    KERNEL_ASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    if(q->holder != k.current) return pdFAIL;
    if(q->recursion > 1) {
        KernelCall call;
        q->recursion--;
        return pdTRUE;
    }
    // The last level goes through the normal send, which releases the mutex and wakes a waiting
    // taker. After three takes, two gives only count down from 3 to 1 and the third lands here.
    return xQueueGenericSend(mutex, nullptr, 0, queueSEND_TO_BACK);
}

TaskHandle_t xQueueGetMutexHolder(QueueHandle_t mutex) {
    QueueCb* q = queue_of(mutex);
    return is_mutex(q) ? reinterpret_cast<TaskHandle_t>(q->holder) : nullptr;
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t mutex) { return xQueueGetMutexHolder(mutex); }

UBaseType_t uxQueueMessagesWaiting(QueueHandle_t queue) { return queue_of(queue)->count; }
UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t queue) { return queue_of(queue)->count; }

// For a counting semaphore this is how many more gives fit before its maximum.
UBaseType_t uxQueueSpacesAvailable(QueueHandle_t queue) {
    QueueCb* q = queue_of(queue);
    return q->length - q->count;
}

BaseType_t xQueueReset(QueueHandle_t queue) {
    KernelLock lock;
    QueueCb* q = queue_of(queue);
    KERNEL_ASSERT(!is_mutex(q));
    // Only the indices are reset; the old bytes stay in storage. A blocked sender is then woken,
    // since there is room.
    q->head = 0;
    q->count = 0;
    wake_one(Wait::QueueSend, q);
    preempt_if_needed();
    return pdPASS;
}

}  // extern "C"
