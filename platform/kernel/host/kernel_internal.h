// Inside the simulated CPU: control blocks, the one global CPU state and the
// scheduler primitives the object modules share. Host-only, kernel-private.
//
// Exactly one host thread is the CPU at any moment: a task thread while its task
// runs (and its interrupt handlers, and device events that fall due on it; the
// idle task runs on the thread of the task that went idle), or the thread that
// calls vTaskStartScheduler before the start and after the end. The CPU hands
// itself on by posting the next thread's baton and sleeping on its own, so kernel
// state is touched only by the CPU and kernel code takes no locks. Other host
// threads reach the device only through the outside inbox.
#pragma once
#include <pthread.h>

#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FreeRTOS.h"
#include "event_groups.h"
#include "host_baton.h"
#include "outside_inbox.h"
#include "queue.h"
#include "semphr.h"
#include "sim_device.h"
#include "sim_event_queue.h"
#include "sim_kernel.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"

namespace simk {

constexpr uint32_t kMaxIrqs = 256;
constexpr uint32_t kExceptionSysTick = 15;
constexpr uint32_t kExceptionIrqBase = 16;
constexpr SimTimeNs kTickNs = 1000000;
// Device time every kernel call spends, so CPU-bound tasks that only talk to the
// kernel still see ticks (and round-robin) — about 16 core cycles.
constexpr SimTimeNs kKernelCallNs = 100;
constexpr uint64_t kCoreClockHz = 160000000;

enum class TaskState : uint8_t { Ready, Blocked, Suspended, Deleted };
enum class Wait : uint8_t { None, Delay, QueueSend, QueueReceive, Notify, EventBits, StreamSend, StreamReceive };
enum : uint8_t { NotifyIdle = 0, NotifyWaiting, NotifyReceived };

struct Tcb;
struct QueueCb;

// Host side of a task: kernel-owned, outlives the control block (which belongs to the caller).
struct HostThread {
    pthread_t thread{};
    Baton baton;                     // posted when the CPU is handed to this thread
    std::atomic<bool> dying{false};  // unwind at the next chance, touching nothing shared
    bool spawned = false;
    bool running_idle = false;       // the idle task runs here for the moment
    uint8_t* map = nullptr;   // guard page + stack
    size_t map_bytes = 0;
    uint8_t* stack = nullptr;
    size_t stack_bytes = 0;
    std::atomic<uint8_t*> entry_frame{nullptr};   // what the host needs before task code runs is not the task's
    std::jmp_buf exit_jump;
    TaskFunction_t code = nullptr;
    void* arg = nullptr;
    Tcb* tcb = nullptr;
};

struct Tcb {
    uint32_t magic;
    char name[configMAX_TASK_NAME_LEN];
    UBaseType_t base_priority;
    UBaseType_t priority;   // with inheritance
    TaskState state;
    StackType_t* stack;
    uint32_t stack_words;
    void* tls[configNUM_THREAD_LOCAL_STORAGE_POINTERS];
    uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    Wait wait;
    const void* wait_object;
    uint64_t wait_seq;
    uint64_t ready_seq;
    bool timed;
    TickType_t block_start;
    TickType_t block_ticks;
    bool woken_by_event;
    EventBits_t event_wait_bits;
    bool event_wait_all;
    EventBits_t event_result;
    QueueCb* held_mutexes;
    QueueCb* blocked_on_mutex;
    HostThread* host;
    UBaseType_t final_high_water;
    uint32_t number;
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
};

struct TimerCommand {
    BaseType_t command;   // tmrCOMMAND_*, or 0 for a pended function call
    TickType_t value;
    TimerCb* timer;
    PendedFunction_t fn;
    void* arg1;
    uint32_t arg2;
};

struct IrqLine {
    const char* name = nullptr;
    SimIrqHandler handler = nullptr;
    bool pending = false;
};

struct State {
    Baton control_baton;                      // the controlling thread waits here for the end of a run
    std::atomic<HostThread*> cpu{nullptr};    // the task thread that is the CPU, null while control holds it
    OutsideInbox outside;
    SimKernelConfig config{};

    // run
    std::atomic<bool> started{false};   // also read by outside threads
    SimKernelEnd end = SimKernelEndNone;
    char end_message[160] = {};
    uint64_t switches = 0;
    uint64_t interrupts = 0;

    // scheduler
    Tcb* current = nullptr;
    Tcb* idle = nullptr;
    Tcb* timer_task = nullptr;
    std::vector<Tcb*> tasks;             // live tasks in creation order
    std::vector<HostThread*> threads;    // every task's host side in this run, kernel-owned
    std::vector<TimerCb*> timers;        // in creation order
    uint64_t seq = 0;
    uint32_t task_numbers = 0;
    TickType_t tick = 0;
    uint32_t suspended = 0;
    TickType_t pended_ticks = 0;
    bool yield_pending = false;

    // processor
    bool primask = false;
    uint32_t basepri = 0;
    uint32_t critical_nesting = 0;
    uint32_t exception = 0;

    // device clock
    SimTimeNs now = 0;
    std::atomic<SimTimeNs> now_published{0};   // `now` as outside threads may read it
    SimTimeNs next_tick_ns = 0;
    bool tick_pending = false;
    SimEventQueue events;
    bool in_device_event = false;
    IrqLine irqs[kMaxIrqs];
    uint32_t lines_pending = 0;           // lines with `pending` set, so the common "none" costs no scan
    std::atomic<int64_t> wall_origin_ns{0};   // wall time of device time 0 in real time
    int host_core = -1;                   // the host core every task thread of this run is bound to

    // timer task command queue
    QueueCb* timer_queue = nullptr;
};

extern State g;

// --- CPU ---------------------------------------------------------------------------
bool on_cpu();                 // this thread is the CPU (see above)
bool in_isr();
bool masked();
void kernel_entry();           // every task-level kernel call: spend a little time, observe interrupts
void take_interrupts();        // deliver what is pending and allowed, then a pending switch
void spend(SimTimeNs ns);
void wait_for_interrupt();
bool systick_is_kernels();     // SysTick_Handler is the kernel's default, not the system's own
[[noreturn]] void die_here();  // unwind the calling task thread
void assert_fail(const char* file, int line);
#define SIMK_ASSERT(x) do { if(!(x)) ::simk::assert_fail(__FILE__, __LINE__); } while(0)
void trace(const char* what, const char* name);
void spawn(Tcb* t);
void start_cpu(Tcb* first);    // main thread: hand the baton to the first task, wait for the end
void reap_finished_threads();
void release_threads();          // threads of a run that never started

// --- scheduler -----------------------------------------------------------------------
Tcb* task_of(TaskHandle_t h);
Tcb* pick_next();
void switch_to(Tcb* next);
void preempt_if_needed();
void yield_now();
void make_ready(Tcb* t, bool by_event);
// Blocks the current task; true when an event woke it, false on timeout or resume.
bool block_current(Wait kind, const void* object, TickType_t ticks);
Tcb* best_waiter(Wait kind, const void* object);
bool wake_one(Wait kind, const void* object);
TickType_t remaining_ticks(TickType_t start, TickType_t ticks);   // 0 once spent
bool timed_waits_exist();
TickType_t ticks_to_next_wake();
void refresh_priority(Tcb* t);
void idle_iteration();         // one round of the idle task: yield to equals, else sleep
void reset_scheduler();
void timers_reset();
void create_timer_task();
// Receive (or take) with the wait counted from `*start_tick` when given, so ticks
// that passed since the caller read it count against the wait.
BaseType_t queue_receive(QueueCb* q, void* buffer, TickType_t ticks_to_wait, const TickType_t* start_tick);
BaseType_t pend_timer_command(const TimerCommand& c, TickType_t wait, BaseType_t* woken, bool from_isr);

}  // namespace simk
