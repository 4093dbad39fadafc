// Tasks, the scheduler, ticks and task notifications.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel_core.h"

namespace kcore {

// Chooses which task runs and keeps the records behind that choice, around the shared state `k`.
// Tasks sit on one linked list; creating, waking or re-prioritising one updates its fields and, if
// it should displace the running task, sets `k.yield_pending`. preempt_if_needed, yield_now and
// block_current then hand pick_next's choice to the port. Numbers drawn from `k.seq` order tasks
// of equal priority, both for running and for waiting. Notifications use the same block and wake
// path. Tasks may be created before vTaskStartScheduler, but blocking needs a started scheduler.
KernelState k;

namespace {
constexpr uint32_t kTaskMagic = 0x5441534B;     // "TASK"
// A deleted block keeps its own mark so that task_of still accepts the handle: a second
// vTaskDelete returns early and eTaskGetState can answer eDeleted.
constexpr uint32_t kDeletedMagic = 0x44454144;  // "DEAD"

void idle_main(void*) {
    for(;;) idle_iteration();
}

Tcb* create_task(TaskFunction_t code, const char* name, uint32_t stack_words, void* arg, UBaseType_t priority,
                 StackType_t* stack, StaticTask_t* block) {
    KERNEL_ASSERT(code && stack && block && priority < configMAX_PRIORITIES);
    static_assert(sizeof(Tcb) <= sizeof(StaticTask_t), "task control block outgrew StaticTask_t");
    Tcb* t = reinterpret_cast<Tcb*>(block);
    // The caller's block may hold old data; the loops that follow next_task and held_mutexes rely
    // on the null pointers this leaves.
    memset(block, 0, sizeof *block);
    t->magic = kTaskMagic;
    snprintf(t->name, sizeof t->name, "%s", name ? name : "");
    t->base_priority = t->priority = priority;
    t->state = TaskState::Ready;
    t->stack = stack;
    t->stack_words = stack_words;
    t->ready_seq = ++k.seq;
    t->number = ++k.task_numbers;
    Tcb** tail = &k.first_task;
    while(*tail) tail = &(*tail)->next_task;
    *tail = t;
    port_task_created(t, code, arg);
    if(k.started && k.current && priority > k.current->priority) k.yield_pending = true;
    return t;
}

// One tick: waits that end now end, and the running task's time slice ends when
// a task of its priority is ready. True when a switch is due.
bool apply_tick() {
    k.tick++;
    for_each_task(t) {
        // The unsigned difference survives a wrap of the tick count: blocked at 0xFFFFFFFE for 5
        // ticks, a task wakes at tick 3, as 3 - 0xFFFFFFFE is 5.
        if(t->state == TaskState::Blocked && t->timed && TickType_t(k.tick - t->block_start) >= t->block_ticks) {
            make_ready(t, false);
        }
    }
    if(!k.current) return false;
    bool switch_needed = k.yield_pending;
    for_each_task(t) {
        if(t != k.current && t->state == TaskState::Ready && t->priority == k.current->priority) {
            // A fresh number puts the running task behind its equals. With A running at 4 and B
            // ready at 7, A becomes 8 and pick_next takes B; without this A would be picked again.
            k.current->ready_seq = ++k.seq;
            switch_needed = true;
            break;
        }
    }
    return switch_needed;
}

// A mutex whose holder is gone is free again, and its best waiter may take it:
// nobody would ever give it back, and the control block may hold a new task.
void release_held_mutexes(Tcb* t) {
    // Each mutex is unlinked and cleared before wake_one, so make_ready finds no holder and does
    // not recompute the priority of the task being deleted. The woken task is not made the holder
    // here.
    while(QueueCb* m = t->held_mutexes) {
        t->held_mutexes = m->next_held;
        m->next_held = nullptr;
        m->holder = nullptr;
        m->recursion = 0;
        m->count = 1;
        wake_one(Wait::QueueReceive, m);
    }
}

}  // namespace

// Gives way to another ready task at idle priority, else lets the port sleep until the nearest
// timed wait ends, or with portMAX_DELAY if there is none.
void idle_iteration() {
    for_each_task(t) {
        if(t != k.idle && t->state == TaskState::Ready && t->priority == tskIDLE_PRIORITY) {
            yield_now();
            return;
        }
    }
    port_idle_sleep(ticks_to_next_wake());
}

Tcb* task_of(TaskHandle_t h) {
    Tcb* t = h ? reinterpret_cast<Tcb*>(h) : k.current;
    KERNEL_ASSERT(t && (t->magic == kTaskMagic || t->magic == kDeletedMagic));
    return t;
}

// Highest priority wins, then the lowest ready_seq. The running task is in state Ready too, so it
// competes and may be picked again; whoever blocks, suspends or deletes it must change its state
// first. Null means nothing is ready.
Tcb* pick_next() {
    Tcb* best = nullptr;
    for_each_task(t) {
        if(t->state != TaskState::Ready) continue;
        if(!best || t->priority > best->priority || (t->priority == best->priority && t->ready_seq < best->ready_seq))
            best = t;
    }
    return best;
}

bool can_switch() {
    return k.started && k.current && !port_in_isr() && !port_masked() && k.suspended == 0 && port_may_switch();
}

// The caller has set k.current.
static void switch_to(Tcb* next) {
    Tcb* previous = k.current;
    if(next == previous) return;
    // port_switch is told only which task is being left, so k.current must already name the one to
    // run. The switch returns when the previous task is picked again.
    k.current = next;
    port_switch(previous);
}

void preempt_if_needed() {
    if(!k.yield_pending || !can_switch()) return;
    k.yield_pending = false;
    // Against equals the running task holds the oldest place in line, unless the tick
    // sent it to the back; so the pick is the switch.
    switch_to(pick_next());
}

void yield_now() {
    if(!can_switch()) {
        k.yield_pending = true;
        return;
    }
    k.yield_pending = false;
    k.current->ready_seq = ++k.seq;
    switch_to(pick_next());
}

// Ends a wait or a suspension. `by_event` becomes block_current's result, false meaning a timeout.
// A due switch is only recorded, so the caller decides when it happens.
void make_ready(Tcb* t, bool by_event) {
    QueueCb* mutex = t->blocked_on_mutex;
    // Cleared before refresh_priority below, which counts waiters by this field; otherwise the
    // holder would keep a priority lent by a task that no longer waits.
    t->blocked_on_mutex = nullptr;
    t->state = TaskState::Ready;
    t->wait = Wait::None;
    t->wait_object = nullptr;
    t->woken_by_event = by_event;
    t->ready_seq = ++k.seq;
    if(mutex && mutex->holder) refresh_priority(mutex->holder);   // a waiter gone: the holder may drop back
    if(k.current && t->priority > k.current->priority) k.yield_pending = true;
}

// Sleeps the running task until an event or the tick ends the wait, and tells which it was. All
// wait fields are filled in before the switch, because other tasks run inside that call and may
// wake this one; the result is read only afterwards.
bool block_current(Wait kind, const void* object, TickType_t ticks) {
    KERNEL_ASSERT(k.started && k.current && !port_in_isr() && !port_masked() && k.suspended == 0);
    Tcb* t = k.current;
    t->state = TaskState::Blocked;
    t->wait = kind;
    t->wait_object = object;
    t->wait_seq = ++k.seq;
    t->timed = ticks != portMAX_DELAY;
    t->block_start = k.tick;
    t->block_ticks = ticks;
    t->woken_by_event = false;
    switch_to(pick_next());
    return t->woken_by_event;
}

Tcb* best_waiter(Wait kind, const void* object) {
    Tcb* best = nullptr;
    for_each_task(t) {
        if(t->state != TaskState::Blocked || t->wait != kind || t->wait_object != object) continue;
        if(!best || t->priority > best->priority || (t->priority == best->priority && t->wait_seq < best->wait_seq))
            best = t;
    }
    return best;
}

bool wake_one(Wait kind, const void* object) {
    Tcb* t = best_waiter(kind, object);
    if(!t) return false;
    make_ready(t, true);
    return true;
}

// What is left of a wait begun at `start`: 10 ticks from tick 100 leave 3 at tick 107 and 0 from
// tick 110 on. A wait without limit stays without one.
TickType_t remaining_ticks(TickType_t start, TickType_t ticks) {
    if(ticks == portMAX_DELAY) return portMAX_DELAY;
    TickType_t spent = k.tick - start;
    return spent >= ticks ? 0 : ticks - spent;
}

bool timed_waits_exist() {
    for_each_task(t)
        if(t->state == TaskState::Blocked && t->timed) return true;
    return false;
}

TickType_t ticks_to_next_wake() {
    TickType_t best = portMAX_DELAY;
    for_each_task(t)
        if(t->state == TaskState::Blocked && t->timed) best = std::min(best, remaining_ticks(t->block_start, t->block_ticks));
    return best;
}

// Effective priority: the base, raised to the highest waiter of every mutex held, and
// passed on along a chain of holders that are themselves waiting for a mutex.
void refresh_priority(Tcb* t) {
    for(int depth = 0; t && depth < 32; depth++) {
        UBaseType_t p = t->base_priority;
        // Computed afresh from the base, so it can fall as well as rise: base 2 with waiters at 4
        // and 6 gives 6, and 4 once the second has left.
        for(QueueCb* m = t->held_mutexes; m; m = m->next_held)
            for_each_task(w)
                if(w->blocked_on_mutex == m) p = std::max(p, w->priority);
        // If nothing changed here, nothing changes for the holders further along the chain either.
        if(p == t->priority) return;
        bool lowered = p < t->priority;
        t->priority = p;
        // A task whose priority changes goes to the back of the line at its new level.
        if(t->state == TaskState::Ready) t->ready_seq = ++k.seq;
        // A switch is due if another ready task now outranks the running one, or if the running
        // task itself dropped, since a ready task may now beat it.
        if(k.current && (t != k.current ? (t->state == TaskState::Ready && p > k.current->priority) : lowered))
            k.yield_pending = true;
        t = t->blocked_on_mutex ? t->blocked_on_mutex->holder : nullptr;
    }
}

bool others_ready() {
    for_each_task(t)
        if(t != k.current && t->state == TaskState::Ready) return true;
    return false;
}

void assert_fail(const char* file, int line) { vAssertCalled(file, line); }

void task_returned() {
    // A task function that returns ends in a failed assertion, not in whatever its stack held.
    assert_fail(__FILE__, __LINE__);
    for(;;) {
    }
}

void reset_scheduler(TickType_t initial_tick) {
    k.current = k.idle = k.timer_task = nullptr;
    k.first_task = nullptr;
    k.first_timer = nullptr;
    k.timer_queue = nullptr;
    k.seq = 0;
    k.task_numbers = 0;
    k.tick = initial_tick;
    k.suspended = 0;
    k.pended_ticks = 0;
    k.yield_pending = false;
}

}  // namespace kcore

using namespace kcore;

extern "C" {

TaskHandle_t xTaskCreateStatic(TaskFunction_t code, const char* name, uint32_t stack_words, void* arg,
                               UBaseType_t priority, StackType_t* stack, StaticTask_t* task_block) {
    KernelCall call;
    Tcb* t = create_task(code, name, stack_words, arg, priority, stack, task_block);
    preempt_if_needed();
    return reinterpret_cast<TaskHandle_t>(t);
}

void vTaskDelete(TaskHandle_t task) {
    KernelCall call;
    Tcb* t = task_of(task);
    if(t->state == TaskState::Deleted) return;
    // Unlinking comes first, so the list scans in refresh_priority, wake_one and pick_next below
    // no longer meet this task.
    for(Tcb** p = &k.first_task; *p; p = &(*p)->next_task) {
        if(*p == t) {
            *p = t->next_task;
            break;
        }
    }
    t->next_task = nullptr;
    t->state = TaskState::Deleted;
    t->wait = Wait::None;
    // A waiter that goes away takes its priority with it, as one that times out does.
    QueueCb* waited_for = t->blocked_on_mutex;
    t->blocked_on_mutex = nullptr;
    if(waited_for && waited_for->holder) refresh_priority(waited_for->holder);
    release_held_mutexes(t);
    t->magic = kDeletedMagic;
    port_task_deleted(t);
    if(t == k.current) {
        k.yield_pending = false;
        switch_to(pick_next());   // does not come back: this thread unwinds
    }
    preempt_if_needed();
}

void vTaskSuspend(TaskHandle_t task) {
    KernelCall call;
    Tcb* t = task_of(task);
    if(t->state == TaskState::Deleted) return;
    // make_ready also takes back any priority lent to a mutex holder; the Ready state it sets is
    // replaced at once. The wait is not taken up again after a resume: block_current then returns
    // false.
    if(t->state == TaskState::Blocked) make_ready(t, false);
    t->state = TaskState::Suspended;
    t->wait = Wait::None;
    t->woken_by_event = false;
    if(t == k.current) {
        if(k.started && k.suspended == 0) switch_to(pick_next());
        else k.yield_pending = true;
    }
}

void vTaskResume(TaskHandle_t task) {
    KernelCall call;
    Tcb* t = task_of(task);
    if(t->state != TaskState::Suspended) return;
    make_ready(t, false);
    preempt_if_needed();
}

// Does not switch by itself; the result tells the interrupt handler whether the resumed task
// outranks the interrupted one.
BaseType_t xTaskResumeFromISR(TaskHandle_t task) {
    KernelLock lock;
    Tcb* t = task_of(task);
    if(t->state != TaskState::Suspended) return pdFALSE;
    make_ready(t, false);
    return k.current && t->priority > k.current->priority ? pdTRUE : pdFALSE;
}

void vTaskPrioritySet(TaskHandle_t task, UBaseType_t priority) {
    KernelCall call;
    KERNEL_ASSERT(priority < configMAX_PRIORITIES);
    Tcb* t = task_of(task);
    // Only the base is set, and the effective priority follows from it. A task of base 2 lifted to
    // 5 by a mutex waiter stays at 5 when its base becomes 3.
    t->base_priority = priority;
    refresh_priority(t);
    preempt_if_needed();
}

UBaseType_t uxTaskPriorityGet(TaskHandle_t task) { return task_of(task)->priority; }

eTaskState eTaskGetState(TaskHandle_t task) {
    Tcb* t = task_of(task);
    if(t == k.current && t->state == TaskState::Ready) return eRunning;
    switch(t->state) {
    case TaskState::Ready: return eReady;
    case TaskState::Blocked: return eBlocked;
    case TaskState::Suspended: return eSuspended;
    case TaskState::Deleted: return eDeleted;
    }
    return eInvalid;
}

void vTaskDelay(TickType_t ticks) {
    KernelCall call;
    if(ticks == 0) {
        yield_now();
        return;
    }
    // The wait counts tick edges, so a delay of 1 ends at the very next tick, however close that
    // is.
    block_current(Wait::Delay, nullptr, ticks);
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) { return reinterpret_cast<TaskHandle_t>(k.current); }
TaskHandle_t xTaskGetIdleTaskHandle(void) { return reinterpret_cast<TaskHandle_t>(k.idle); }
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) { return reinterpret_cast<TaskHandle_t>(k.timer_task); }

char* pcTaskGetName(TaskHandle_t task) { return task_of(task)->name; }

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t task) {
    Tcb* t = task_of(task);
    return port_stack_high_water(t);
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index, void* value) {
    if(index < 0 || index >= configNUM_THREAD_LOCAL_STORAGE_POINTERS) return;
    task_of(task)->tls[index] = value;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index) {
    if(index < 0 || index >= configNUM_THREAD_LOCAL_STORAGE_POINTERS) return nullptr;
    return task_of(task)->tls[index];
}

void vTaskStartScheduler(void) {
    KERNEL_ASSERT(!k.started);
    StaticTask_t* block;
    StackType_t* stack;
    uint32_t words;
    vApplicationGetIdleTaskMemory(&block, &stack, &words);
    k.idle = create_task(idle_main, configIDLE_TASK_NAME, words, nullptr, tskIDLE_PRIORITY, stack, block);
    create_timer_task();
    // Set only after both system tasks exist: until then can_switch refuses, so creating them
    // switches nothing. Earlier switch requests can be dropped, as pick_next weighs every ready
    // task anyway.
    k.started = true;
    k.yield_pending = false;
    port_start_scheduler(pick_next());
}

BaseType_t xTaskGetSchedulerState(void) {
    if(!k.started) return taskSCHEDULER_NOT_STARTED;
    return k.suspended ? taskSCHEDULER_SUSPENDED : taskSCHEDULER_RUNNING;
}

void vTaskSuspendAll(void) {
    KernelLock lock;
    k.suspended++;
}

BaseType_t xTaskResumeAll(void) {
    KernelLock lock;
    KERNEL_ASSERT(k.suspended > 0);
    if(--k.suspended) return pdFALSE;
    // Ticks held back during the suspension are replayed one by one, so waits of different length
    // end in their proper order: with 3 pended, a delay with 2 left ends in the second round.
    // Switch requests gather in yield_pending meanwhile.
    while(k.pended_ticks) {
        k.pended_ticks--;
        if(apply_tick()) k.yield_pending = true;
    }
    return port_resume_all();
}

TickType_t xTaskGetTickCount(void) {
    KernelCall call;
    return k.tick;
}

TickType_t xTaskGetTickCountFromISR(void) { return k.tick; }

BaseType_t xTaskIncrementTick(void) {
    KernelLock lock;
    if(k.suspended) {
        k.pended_ticks++;
        return pdFALSE;
    }
    return apply_tick() ? pdTRUE : pdFALSE;
}


// --- notifications ----------------------------------------------------------------------
// `woke` (optional) tells whether this call ended the task's wait for the notification.
static BaseType_t notify(Tcb* t, UBaseType_t index, uint32_t value, eNotifyAction action, uint32_t* previous,
                         bool* woke = nullptr) {
    KERNEL_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    if(previous) *previous = t->notify_value[index];
    uint8_t was = t->notify_state[index];
    BaseType_t result = pdPASS;
    switch(action) {
    case eNoAction: break;
    case eSetBits: t->notify_value[index] |= value; break;
    case eIncrement: t->notify_value[index]++; break;
    case eSetValueWithOverwrite: t->notify_value[index] = value; break;
    case eSetValueWithoutOverwrite:
        // A notification not yet collected keeps its value: sending 7 and then 9 leaves 7.
        if(was == NotifyReceived) result = pdFAIL;
        else t->notify_value[index] = value;
        break;
    }
    // Set for every action, eNoAction included, and also when the task is not waiting, so a
    // notification sent early is found by its next wait.
    t->notify_state[index] = NotifyReceived;
    // The slot index serves as the wait object, so a task waiting on slot 1 is not woken through
    // slot 0.
    bool waiting = t->state == TaskState::Blocked && t->wait == Wait::Notify &&
                   t->wait_object == reinterpret_cast<const void*>(uintptr_t(index));
    if(waiting) make_ready(t, true);
    if(woke) *woke = waiting;
    return result;
}

BaseType_t xTaskGenericNotify(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action,
                              uint32_t* previous_value) {
    KernelCall call;
    BaseType_t r = notify(task_of(task), index, value, action, previous_value);
    preempt_if_needed();
    return r;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action,
                                     uint32_t* previous_value, BaseType_t* higher_priority_task_woken) {
    KernelLock lock;
    Tcb* t = task_of(task);
    bool woke = false;
    BaseType_t r = notify(t, index, value, action, previous_value, &woke);
    // The flag is only ever raised here, so the caller must start it at pdFALSE; several calls in
    // one handler can then share it.
    if(higher_priority_task_woken && woke && k.current && t->priority > k.current->priority)
        *higher_priority_task_woken = pdTRUE;
    return r;
}

// The wait counts from `*from_tick` when given, else from the tick at entry.
static BaseType_t notify_wait(UBaseType_t index, uint32_t clear_on_entry, uint32_t clear_on_exit, uint32_t* value,
                              const TickType_t* from_tick, TickType_t ticks_to_wait) {
    KernelCall call;
    KERNEL_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES && k.current);
    Tcb* t = k.current;
    if(from_tick) ticks_to_wait = remaining_ticks(*from_tick, ticks_to_wait);
    // With a notification already pending there is no wait, and clear_on_entry is not applied, so
    // its bits survive to be read.
    if(t->notify_state[index] != NotifyReceived) {
        t->notify_value[index] &= ~clear_on_entry;
        t->notify_state[index] = NotifyWaiting;
        if(ticks_to_wait > 0) block_current(Wait::Notify, reinterpret_cast<const void*>(uintptr_t(index)), ticks_to_wait);
    }
    // Copied out before clear_on_exit: 0x05 with mask 0x01 is reported as 0x05 and kept as 0x04. A
    // timeout also writes the value, but returns pdFALSE and skips that clearing.
    if(value) *value = t->notify_value[index];
    BaseType_t r = pdFALSE;
    if(t->notify_state[index] == NotifyReceived) {
        t->notify_value[index] &= ~clear_on_exit;
        r = pdTRUE;
    }
    t->notify_state[index] = NotifyIdle;
    return r;
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t index, uint32_t clear_on_entry, uint32_t clear_on_exit,
                                  uint32_t* value, TickType_t ticks_to_wait) {
    return notify_wait(index, clear_on_entry, clear_on_exit, value, nullptr, ticks_to_wait);
}

BaseType_t xTaskGenericNotifyWaitFrom(UBaseType_t index, uint32_t clear_on_entry, uint32_t clear_on_exit,
                                      uint32_t* value, TickType_t from_tick, TickType_t ticks_to_wait) {
    return notify_wait(index, clear_on_entry, clear_on_exit, value, &from_tick, ticks_to_wait);
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t task, UBaseType_t index) {
    KernelLock lock;
    KERNEL_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* t = task_of(task);
    if(t->notify_state[index] != NotifyReceived) return pdFALSE;
    t->notify_state[index] = NotifyIdle;
    return pdTRUE;
}

// Returns the value from before the clearing, so a mask of 0 just reads it. A pending notification
// stays pending.
uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t task, UBaseType_t index, uint32_t bits_to_clear) {
    KernelLock lock;
    KERNEL_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* t = task_of(task);
    uint32_t before = t->notify_value[index];
    t->notify_value[index] &= ~bits_to_clear;
    return before;
}

}  // extern "C"
