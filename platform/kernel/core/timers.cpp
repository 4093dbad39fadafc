// Software timers and deferred function calls, run by the timer task "TimersSrv".
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel_core.h"

using namespace kcore;

namespace {
// Runs software timers and deferred calls on one kernel task. Starting, stopping, changing or
// deleting a timer only queues a TimerCommand; timer_task_main takes these one at a time and fires
// whatever is due before each wait. Timers sit on the list at `k.first_timer`, which is scanned to
// find the next expiry. Callbacks and deferred calls share the task, so one that blocks holds up
// the others. A timer's block must stay in place until its queued commands have run.
constexpr uint32_t kTimerMagic = 0x544D5253;   // "TMRS"

StaticQueue_t g_queue_block;
TimerCommand g_queue_storage[configTIMER_QUEUE_LENGTH];

TimerCb* timer_of(TimerHandle_t h) {
    TimerCb* t = reinterpret_cast<TimerCb*>(h);
    KERNEL_ASSERT(t && t->magic == kTimerMagic);
    return t;
}

// Built on first use, so commands can be queued before the timer task exists. reset_scheduler
// clears the pointer, and the next use builds the queue again in the same static storage.
QueueHandle_t command_queue() {
    if(!k.timer_queue) {
        k.timer_queue = reinterpret_cast<QueueCb*>(xQueueGenericCreateStatic(
            configTIMER_QUEUE_LENGTH, sizeof(TimerCommand), reinterpret_cast<uint8_t*>(g_queue_storage),
            &g_queue_block, queueQUEUE_TYPE_BASE));
    }
    return reinterpret_cast<QueueHandle_t>(k.timer_queue);
}

TickType_t ticks_left(const TimerCb* t) {
    TickType_t spent = k.tick - t->start;
    return spent >= t->period ? 0 : t->period - spent;
}

// Fires every timer that is due, earliest first; an auto-reload timer that fell behind
// fires once per missed period. Callbacks run outside the kernel lock: they call the kernel.
void fire_due_timers() {
    for(;;) {
        TimerCb* due = nullptr;
        {
            KernelLock lock;
            // Picks the timer most overdue: at tick 100, one due at 95 goes before one due at 98.
            // A tie goes to the earlier one in the list.
            for(TimerCb* t = k.first_timer; t; t = t->next_timer)
                if(t->active && ticks_left(t) == 0 && (!due || TickType_t(k.tick - t->start - t->period) >
                                                                   TickType_t(k.tick - due->start - due->period)))
                    due = t;
            if(!due) return;
            // Advancing by the period, not to the current tick, prevents drift: started at 0 with
            // period 10 and served at 23, a timer fires for 10 and 20, then waits for 30.
            if(due->auto_reload) due->start += due->period;
            else due->active = false;
        }
        // Stop and delete commands are carried out by this same task, so none can slip in between
        // the unlock and the call.
        due->callback(reinterpret_cast<TimerHandle_t>(due));
    }
}

TickType_t ticks_to_next_expiry() {
    TickType_t best = portMAX_DELAY;
    for(TimerCb* t = k.first_timer; t; t = t->next_timer)
        if(t->active) best = std::min(best, ticks_left(t));
    return best;
}

void run_command(const TimerCommand& c) {
    // Deferred calls keep the 0 of the zeroed struct. They run before the lock is taken, so the
    // function may call the kernel.
    if(c.command == 0) {
        c.fn(c.arg1, c.arg2);
        return;
    }
    KernelLock lock;
    TimerCb* t = c.timer;
    if(t->magic != kTimerMagic) return;   // deleted while the command waited
    switch(c.command) {
    case tmrCOMMAND_START:
    case tmrCOMMAND_RESET:
        // The start tick comes from the sender, so time spent in the queue counts: sent with tick
        // 50 and handled at 53, a period of 10 still ends at 60.
        t->start = c.value;
        t->active = true;
        break;
    case tmrCOMMAND_STOP: t->active = false; break;
    case tmrCOMMAND_CHANGE_PERIOD:
        KERNEL_ASSERT(c.value > 0);
        t->period = c.value;
        // Here the value carries the period, so the count begins at the handling tick; a stopped
        // timer is started as well.
        t->start = k.tick;
        t->active = true;
        break;
    case tmrCOMMAND_DELETE: {
        t->active = false;
        for(TimerCb** p = &k.first_timer; *p; p = &(*p)->next_timer) {
            if(*p == t) {
                *p = t->next_timer;
                break;
            }
        }
        // Commands still queued for this timer are now dropped by the check above, and timer_of
        // rejects its handle.
        t->magic = 0;
        break;
    }
    default: break;
    }
}

// The wait for the next expiry is counted from the tick it was computed at: a
// tick that falls while the task goes to sleep must not push the expiry back.
void timer_task_main(void*) {
    for(;;) {
        fire_due_timers();
        TimerCommand c;
        TickType_t computed_at, wait;
        {
            KernelLock lock;
            computed_at = k.tick;
            wait = ticks_to_next_expiry();
        }
        if(queue_receive(k.timer_queue, &c, wait, &computed_at) == pdTRUE) run_command(c);
    }
}
}  // namespace

namespace kcore {

void create_timer_task() {
    StaticTask_t* block;
    StackType_t* stack;
    uint32_t words;
    vApplicationGetTimerTaskMemory(&block, &stack, &words);
    // timer_task_main reads k.timer_queue directly, so the queue must exist before the task can
    // run.
    command_queue();
    k.timer_task = reinterpret_cast<Tcb*>(xTaskCreateStatic(timer_task_main, configTIMER_SERVICE_TASK_NAME, words,
                                                            nullptr, configTIMER_TASK_PRIORITY, stack, block));
}

BaseType_t pend_timer_command(const TimerCommand& c, TickType_t wait, BaseType_t* woken, bool from_isr) {
    if(from_isr) return xQueueGenericSendFromISR(command_queue(), &c, woken, queueSEND_TO_BACK);
    // block_current asserts a started scheduler, so before the start a full queue has to fail at
    // once.
    if(!k.started) wait = 0;
    return xQueueGenericSend(command_queue(), &c, wait, queueSEND_TO_BACK);
}

}  // namespace kcore

extern "C" {

TimerHandle_t xTimerCreateStatic(const char* name, TickType_t period, UBaseType_t auto_reload, void* timer_id,
                                 TimerCallbackFunction_t callback, StaticTimer_t* timer_block) {
    static_assert(sizeof(TimerCb) <= sizeof(StaticTimer_t), "timer block too small");
    KERNEL_ASSERT(timer_block && callback && period > 0);
    memset(timer_block, 0, sizeof *timer_block);
    TimerCb* t = reinterpret_cast<TimerCb*>(timer_block);
    t->magic = kTimerMagic;
    snprintf(t->name, sizeof t->name, "%s", name ? name : "");
    t->period = period;
    t->auto_reload = auto_reload != 0;
    t->id = timer_id;
    t->callback = callback;
    TimerCb** tail = &k.first_timer;
    while(*tail) tail = &(*tail)->next_timer;
    *tail = t;
    return reinterpret_cast<TimerHandle_t>(t);
}

BaseType_t xTimerGenericCommand(TimerHandle_t timer, BaseType_t command, TickType_t value,
                                BaseType_t* higher_priority_task_woken, TickType_t ticks_to_wait) {
    TimerCommand c{};
    c.timer = timer_of(timer);
    c.value = value;
    bool from_isr = command >= tmrFIRST_FROM_ISR_COMMAND;
    // Maps interrupt variants onto the task ones, tmrFIRST_FROM_ISR_COMMAND becoming
    // tmrCOMMAND_START, so run_command needs one set of cases.
    c.command = from_isr ? command - (tmrFIRST_FROM_ISR_COMMAND - tmrCOMMAND_START) : command;
    KERNEL_ASSERT(c.command >= tmrCOMMAND_START && c.command <= tmrCOMMAND_DELETE);
    return pend_timer_command(c, ticks_to_wait, higher_priority_task_woken, from_isr);
}

void* pvTimerGetTimerID(TimerHandle_t timer) { return timer_of(timer)->id; }
BaseType_t xTimerIsTimerActive(TimerHandle_t timer) { return timer_of(timer)->active ? pdTRUE : pdFALSE; }
TickType_t xTimerGetPeriod(TimerHandle_t timer) { return timer_of(timer)->period; }

TickType_t xTimerGetExpiryTime(TimerHandle_t timer) {
    TimerCb* t = timer_of(timer);
    return t->start + t->period;
}

BaseType_t xTimerPendFunctionCall(PendedFunction_t fn, void* arg1, uint32_t arg2, TickType_t ticks_to_wait) {
    TimerCommand c{};
    c.fn = fn;
    c.arg1 = arg1;
    c.arg2 = arg2;
    return pend_timer_command(c, ticks_to_wait, nullptr, false);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t fn, void* arg1, uint32_t arg2,
                                         BaseType_t* higher_priority_task_woken) {
    TimerCommand c{};
    c.fn = fn;
    c.arg1 = arg1;
    c.arg2 = arg2;
    return pend_timer_command(c, 0, higher_priority_task_woken, true);
}

}  // extern "C"
