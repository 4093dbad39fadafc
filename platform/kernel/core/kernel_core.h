// Inside the kernel: control blocks, the scheduler state and the primitives the
// object modules share, and the port interface beneath them. The same code runs
// on the simulated CPU (platform/kernel/host) and on the Cortex-M33
// (platform/kernel/cm33); nothing here knows which.
//
// The lists are plain scans over tasks in creation order: a few dozen tasks at
// most, and the scans make ties (equal priorities, equal wait starts) resolve the
// same way on every port. Kernel state is only touched inside a kernel call
// (KernelCall / KernelLock below): on the host only one thread is ever the CPU
// and interrupts come at kernel calls, on the target the calls mask interrupts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "FreeRTOS.h"
#include "event_groups.h"
#include "queue.h"
#include "semphr.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"

namespace kcore {

enum class TaskState : uint8_t { Ready, Blocked, Suspended, Deleted };
enum class Wait : uint8_t { None, Delay, QueueSend, QueueReceive, Notify, EventBits, StreamSend, StreamReceive };
enum : uint8_t { NotifyIdle = 0, NotifyWaiting, NotifyReceived };

struct QueueCb;
// What the port keeps for a task beyond its saved context (the host thread).
struct PortTask;

struct Tcb {
    uint32_t magic;
    void* saved_sp;            // the port's saved context (the Cortex-M33 keeps it on the task's stack)
    char name[configMAX_TASK_NAME_LEN];
    UBaseType_t base_priority;
    UBaseType_t priority;   // with inheritance
    TaskState state;
    Wait wait;
    uint8_t notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    bool timed;
    bool woken_by_event;
    bool event_wait_all;
    StackType_t* stack;
    uint32_t stack_words;
    void* tls[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
    uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    const void* wait_object;
    uint64_t wait_seq;
    uint64_t ready_seq;
    TickType_t block_start;
    TickType_t block_ticks;
    EventBits_t event_wait_bits;
    EventBits_t event_result;
    QueueCb* held_mutexes;
    QueueCb* blocked_on_mutex;
    Tcb* next_task;            // live tasks in creation order
    PortTask* port;
    UBaseType_t final_high_water;
    uint32_t number;
    int saved_errno;           // the runtime library's errno while the task is switched out (target)
};

struct QueueCb {
    uint32_t magic;
    uint8_t type;
    UBaseType_t length;
    UBaseType_t item_size;
    uint8_t* storage;
    UBaseType_t head;
    UBaseType_t count;
    Tcb* holder;
    UBaseType_t recursion;
    QueueCb* next_held;
};

struct EventGroupCb {
    uint32_t magic;
    EventBits_t bits;
};

struct StreamCb {
    uint32_t magic;
    bool is_message;
    size_t size;
    size_t trigger;
    uint8_t* storage;
    size_t head;
    size_t count;
};

struct TimerCb {
    uint32_t magic;
    char name[configMAX_TASK_NAME_LEN];
    TickType_t period;
    bool auto_reload;
    bool active;
    TickType_t start;
    void* id;
    TimerCallbackFunction_t callback;
    TimerCb* next_timer;       // in creation order
};

struct TimerCommand {
    BaseType_t command;   // tmrCOMMAND_*, or 0 for a pended function call
    TickType_t value;
    TimerCb* timer;
    PendedFunction_t fn;
    void* arg1;
    uint32_t arg2;
};

struct KernelState {
    std::atomic<bool> started{false};   // the simulated CPU's outside threads read it too
    Tcb* current = nullptr;
    Tcb* idle = nullptr;
    Tcb* timer_task = nullptr;
    Tcb* first_task = nullptr;     // live tasks, creation order
    TimerCb* first_timer = nullptr;
    uint64_t seq = 0;
    uint32_t task_numbers = 0;
    TickType_t tick = 0;
    uint32_t suspended = 0;
    TickType_t pended_ticks = 0;
    bool yield_pending = false;
    QueueCb* timer_queue = nullptr;
};

extern KernelState k;

#define for_each_task(t) for(::kcore::Tcb* t = ::kcore::k.first_task; t; t = t->next_task)

// --- scheduler (core) --------------------------------------------------------------
Tcb* task_of(TaskHandle_t h);
Tcb* pick_next();
void preempt_if_needed();
void yield_now();
bool can_switch();
void make_ready(Tcb* t, bool by_event);
// Blocks the current task; true when an event woke it, false on timeout or resume.
bool block_current(Wait kind, const void* object, TickType_t ticks);
Tcb* best_waiter(Wait kind, const void* object);
bool wake_one(Wait kind, const void* object);
TickType_t remaining_ticks(TickType_t start, TickType_t ticks);   // 0 once spent
bool timed_waits_exist();
bool others_ready();
TickType_t ticks_to_next_wake();
void refresh_priority(Tcb* t);
void idle_iteration();         // one round of the idle task: yield to equals, else sleep
void reset_scheduler(TickType_t initial_tick);        // forget every task and timer (the caller's blocks are theirs again)
void create_timer_task();
// Receive (or take) with the wait counted from `*start_tick` when given, so ticks
// that passed since the caller read it count against the wait.
BaseType_t queue_receive(QueueCb* q, void* buffer, TickType_t ticks_to_wait, const TickType_t* start_tick);
BaseType_t pend_timer_command(const TimerCommand& c, TickType_t wait, BaseType_t* woken, bool from_isr);
[[noreturn]] void task_returned();   // a task function must never return
void assert_fail(const char* file, int line);
#define KERNEL_ASSERT(x) do { if(!(x)) ::kcore::assert_fail(__FILE__, __LINE__); } while(0)

// --- the port, beneath the core ----------------------------------------------------
bool port_in_isr();
bool port_masked();                  // interrupts masked by the caller (not by the kernel call itself)
bool port_may_switch();              // the port can hand the CPU on now (the host: the run goes on)
void port_call_begin();              // a task-level kernel call starts
void port_call_end();
uint32_t port_lock();                // kernel state without the call's cost (ISR-safe)
void port_unlock(uint32_t token);
// Hands the CPU to k.current (already set by the caller); returns when the calling
// task runs again. Never called from an interrupt or with interrupts masked.
void port_switch(Tcb* previous);
void port_task_created(Tcb* t, TaskFunction_t code, void* arg);
void port_task_deleted(Tcb* t);      // already out of the task list
UBaseType_t port_stack_high_water(Tcb* t);
void port_idle_sleep(TickType_t expected_idle_ticks);
BaseType_t port_resume_all();        // after xTaskResumeAll: take what waited, pdTRUE when it switched
void port_start_scheduler(Tcb* first);

// A task-level kernel call: on the host it spends the call's device time and
// takes pending interrupts, on the target it masks them until the call returns.
struct KernelCall {
    KernelCall() { port_call_begin(); }
    ~KernelCall() { port_call_end(); }
    KernelCall(const KernelCall&) = delete;
    KernelCall& operator=(const KernelCall&) = delete;
};

// Kernel state touched from a task or an interrupt with no cost of its own.
struct KernelLock {
    KernelLock() : token_(port_lock()) {}
    ~KernelLock() { port_unlock(token_); }
    KernelLock(const KernelLock&) = delete;
    KernelLock& operator=(const KernelLock&) = delete;

private:
    uint32_t token_;
};

}  // namespace kcore
