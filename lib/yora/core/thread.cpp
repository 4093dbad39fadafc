/*
 * Runs threads as statically allocated kernel tasks, with the task's control block at the start of
 * the thread object so that one pointer serves as thread, thread id and task handle. A thread is
 * configured while Stopped, then goes through Starting, Running and Stopping. When its callback
 * returns, its body queues the thread for yora_thread_scrub, which deletes the task from another
 * thread and sets Stopped; without that loop running, joins would not end. The queue must
 * therefore be made by yora_thread_init before a thread finishes. Thread flags travel in a task
 * notification word of their own.
 */
#include "thread.h"

#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "check.h"
#include "log.h"
#include "memmgr.h"
#include "memmgr_heap.h"
#include "task.h"
#include "yora_hal_memory.h"
#include "yora_message_queue.h"
#include "yora_string.h"

#define TAG "YoraThread"

namespace {

// Thread-local storage slot that links a kernel task back to its YoraThread.
constexpr BaseType_t kThreadSlot = 1;
// Notification index that carries the thread flags (index 0 is the kernel's).
constexpr UBaseType_t kFlagsIndex = 1;
constexpr uint32_t kFlagsInvalidBits = 1U << 31;
// 262140 bytes, which is 65535 stack words of 4 bytes.
constexpr size_t kStackSizeMax = 0x3FFFC;
constexpr uint32_t kReclaimQueueLength = 8;
constexpr uint32_t kJoinPollTicks = 2;
constexpr uint32_t kHeapSettleMs = 33;

}  // namespace

struct YoraThreadStdout {
    YoraThreadStdoutWriteCallback write_callback;
    YoraString* buffer;
    void* context;
};

struct YoraThreadStdin {
    void* read_callback;   // carried, never read by this system
    YoraString* unread_buffer;
    void* context;
};

struct YoraThread {
    // First, so that the thread object's address is its task handle.
    StaticTask_t container;
    StackType_t* stack_buffer;
    volatile YoraThreadState state;
    int32_t ret;

    YoraThreadCallback callback;
    void* context;

    YoraThreadStateCallback state_callback;
    void* state_context;

    YoraThreadSignalCallback signal_callback;
    void* signal_context;

    char* name;
    char* appid;

    YoraThreadPriority priority;
    size_t stack_size;
    size_t heap_size;

    YoraThreadStdout output;
    YoraThreadStdin input;

    bool is_service;
    bool heap_trace_enabled;
};

static YoraMessageQueue* yora_thread_scrub_message_queue = nullptr;

static YoraThread* thread_of_task(TaskHandle_t task) {
    return task ? static_cast<YoraThread*>(pvTaskGetThreadLocalStoragePointer(task, kThreadSlot)) : nullptr;
}

static char* copy_or_null(const char* s) {
    return s ? strdup(s) : nullptr;
}

static void yora_thread_set_state(YoraThread* thread, YoraThreadState state) {
    yora_assert(thread);
    thread->state = state;
    // The callback may free the thread (it does at Stopped): touch nothing after it.
    if(thread->state_callback) thread->state_callback(thread, state, thread->state_context);
}

// Decided when a thread is allocated, from the thread that allocates it: in tree mode a traced
// parent makes a traced child, while a thread allocated before the kernel runs has no parent and
// is not traced.
static bool heap_trace_inherited(void) {
    switch(yora_hal_memory_get_heap_track_mode()) {
    case YoraHalMemoryHeapTrackModeAll:
        return true;
    case YoraHalMemoryHeapTrackModeTree: {
        YoraThread* parent = yora_kernel_is_running() ? yora_thread_get_current() : nullptr;
        return parent ? parent->heap_trace_enabled : false;
    }
    default:
        return false;
    }
}

static void yora_thread_init_common(YoraThread* thread) {
    thread->output.buffer = yora_string_alloc();
    thread->input.unread_buffer = yora_string_alloc();

    if(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
        thread->appid = strdup("driver");
    } else {
        // The appid is inherited by copy, so it does not depend on how long the parent lives.
        YoraThread* parent = yora_thread_get_current();
        thread->appid = strdup(parent && parent->appid ? parent->appid : "unknown");
    }
    thread->priority = YoraThreadPriorityNormal;
    thread->heap_trace_enabled = heap_trace_inherited();
}

static void yora_thread_flush_stdout(YoraThread* thread) {
    YoraThreadStdout* out = &thread->output;
    if(yora_string_empty(out->buffer)) return;
    const char* data = yora_string_get_cstr(out->buffer);
    size_t size = yora_string_size(out->buffer);
    if(out->write_callback) {
        out->write_callback(data, size, out->context);
    } else {
        yora_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
    yora_string_reset(out->buffer);
}

static void yora_thread_body(void* arg) {
    YoraThread* thread = static_cast<YoraThread*>(arg);
    yora_check(thread);
    yora_check(pvTaskGetThreadLocalStoragePointer(nullptr, kThreadSlot) == nullptr);
    // The state callback for Running is called on this task, so the slot is filled first to let
    // yora_thread_get_current find the thread.
    vTaskSetThreadLocalStoragePointer(nullptr, kThreadSlot, thread);

    yora_check(thread->state == YoraThreadStateStarting);
    yora_thread_set_state(thread, YoraThreadStateRunning);

    if(thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(thread);

    thread->ret = thread->callback(thread->context);

    if(thread->is_service) yora_crash("Service threads MUST NOT return");

    if(thread->heap_trace_enabled) {
        // Let threads this one handed memory to finish releasing it.
        yora_delay_ms(kHeapSettleMs);
        // Read before tracing is switched off, as the heap reports SIZE_MAX for an untraced
        // thread. A callback that leaves one malloc(100) behind gives at least 112 here, 8 for the
        // header and 104 for the rounded request, and is logged as an error.
        thread->heap_size = memmgr_heap_get_thread_memory(thread);
        const char* name = thread->name ? thread->name : "Thread";
        yora_log_print_format(thread->heap_size ? YoraLogLevelError : YoraLogLevelInfo, TAG,
                              "%s allocation balance: %zu", name, thread->heap_size);
        memmgr_heap_disable_thread_trace(thread);
    }

    yora_check(thread->state == YoraThreadStateRunning);
    yora_thread_flush_stdout(thread);
    yora_thread_set_state(thread, YoraThreadStateStopping);

    YoraThread* self = thread;
    // A task cannot give up its own control block and stack while it runs on them, so another
    // thread deletes it. The queue item is the pointer itself, hence the address of a local.
    yora_check(yora_message_queue_put(yora_thread_scrub_message_queue, &self, YoraWaitForever) == YoraStatusOk);
    // The scrub loop may delete this task before or after it gets here; suspending keeps it from
    // running on until then.
    vTaskSuspend(nullptr);
    yora_crash("You are doing it wrong");
}

extern "C" {

// Once per boot on the device; the simulated device boots many times in one process.
void yora_thread_init(void) {
    yora_thread_scrub_message_queue = yora_message_queue_alloc(kReclaimQueueLength, sizeof(YoraThread*));
}

YoraThread* yora_thread_alloc(void) {
    // The setters accept a new thread because its zero-filled state reads as Stopped.
    YoraThread* thread = static_cast<YoraThread*>(calloc(1, sizeof(YoraThread)));
    yora_thread_init_common(thread);
    return thread;
}

YoraThread* yora_thread_alloc_ex(const char* name, uint32_t stack_size, YoraThreadCallback callback,
                                 void* context) {
    YoraThread* thread = yora_thread_alloc();
    yora_thread_set_name(thread, name);
    yora_thread_set_stack_size(thread, stack_size);
    yora_thread_set_callback(thread, callback);
    yora_thread_set_context(thread, context);
    return thread;
}

YoraThread* yora_thread_alloc_service(const char* name, uint32_t stack_size, YoraThreadCallback callback,
                                      void* context) {
    YoraThread* thread = static_cast<YoraThread*>(memmgr_alloc_from_pool(sizeof(YoraThread)));
    yora_thread_init_common(thread);
    // Set directly, because yora_thread_set_stack_size refuses services and takes its stacks from
    // malloc.
    thread->stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(stack_size));
    thread->stack_size = stack_size;
    thread->is_service = true;
    yora_thread_set_name(thread, name);
    yora_thread_set_callback(thread, callback);
    yora_thread_set_context(thread, context);
    return thread;
}

void yora_thread_free(YoraThread* thread) {
    yora_check(thread);
    // A service's object and stack are pool allocations, so they must not reach the free calls
    // below.
    yora_check(!thread->is_service);
    yora_check(thread->state == YoraThreadStateStopped);
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    yora_string_free(thread->output.buffer);
    yora_string_free(thread->input.unread_buffer);
    free(thread);
}

static void check_configurable(YoraThread* thread) {
    yora_check(thread);
    yora_check(thread->state == YoraThreadStateStopped);
}

void yora_thread_set_name(YoraThread* thread, const char* name) {
    check_configurable(thread);
    free(thread->name);
    thread->name = copy_or_null(name);
}

void yora_thread_set_appid(YoraThread* thread, const char* appid) {
    check_configurable(thread);
    free(thread->appid);
    thread->appid = copy_or_null(appid);
}

void yora_thread_set_stack_size(YoraThread* thread, size_t stack_size) {
    check_configurable(thread);
    // The kernel is later given the size in words of 4 bytes, so a remainder would be lost: 1024
    // becomes 256, while 1026 is refused.
    yora_check(stack_size > 0 && stack_size <= kStackSizeMax && stack_size % 4 == 0);
    yora_check(!thread->is_service);
    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<StackType_t*>(malloc(stack_size));
    thread->stack_size = stack_size;
}

void yora_thread_set_callback(YoraThread* thread, YoraThreadCallback callback) {
    check_configurable(thread);
    thread->callback = callback;
}

void yora_thread_set_context(YoraThread* thread, void* context) {
    check_configurable(thread);
    thread->context = context;
}

void yora_thread_set_priority(YoraThread* thread, YoraThreadPriority priority) {
    check_configurable(thread);
    yora_check(priority <= YoraThreadPriorityIsr);
    thread->priority = priority;
}

void yora_thread_set_state_callback(YoraThread* thread, YoraThreadStateCallback callback) {
    check_configurable(thread);
    thread->state_callback = callback;
}

void yora_thread_set_state_context(YoraThread* thread, void* context) {
    check_configurable(thread);
    thread->state_context = context;
}

void yora_thread_set_signal_callback(YoraThread* thread, YoraThreadSignalCallback callback, void* context) {
    yora_check(thread);
    yora_check(thread->state == YoraThreadStateStopped || yora_thread_get_current() == thread);
    thread->signal_callback = callback;
    thread->signal_context = context;
}

void yora_thread_set_stdout_callback(YoraThread* thread, YoraThreadStdoutWriteCallback callback, void* context) {
    check_configurable(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void yora_thread_start(YoraThread* thread) {
    yora_check(thread);
    yora_check(thread->callback);
    yora_check(thread->state == YoraThreadStateStopped);
    yora_check(thread->stack_size);

    // Has to precede the task's creation: a task of higher priority than the caller may run at
    // once, and its body checks for Starting.
    yora_thread_set_state(thread, YoraThreadStateStarting);

    TaskHandle_t task = xTaskCreateStatic(yora_thread_body, thread->name, uint32_t(thread->stack_size / 4), thread,
                                          thread->priority, thread->stack_buffer, &thread->container);
    // Holds only while container is the first member; using a thread pointer as task handle or id
    // depends on it.
    yora_check(static_cast<void*>(task) == static_cast<void*>(thread));
}

// Polls the state every 2 ticks, so it can return a little after the thread has stopped, and
// returns at once for one that was never started. A thread joining itself would wait for ever, as
// would a join on a service, so both are fatal.
bool yora_thread_join(YoraThread* thread) {
    yora_check(thread);
    yora_check(!thread->is_service);
    yora_check(yora_thread_get_current() != thread);
    while(thread->state != YoraThreadStateStopped) yora_delay_tick(kJoinPollTicks);
    return true;
}

YoraThreadState yora_thread_get_state(YoraThread* thread) {
    yora_check(thread);
    return thread->state;
}

YoraThreadId yora_thread_get_id(YoraThread* thread) {
    yora_check(thread);
    return thread;
}

int32_t yora_thread_get_return_code(YoraThread* thread) {
    yora_check(thread);
    yora_check(thread->state == YoraThreadStateStopped);
    return thread->ret;
}

YoraThreadSignalCallback yora_thread_get_signal_callback(YoraThread* thread) {
    yora_check(thread);
    return thread->signal_callback;
}

const char* yora_thread_get_name(YoraThreadId thread_id) {
    YoraThread* thread = thread_of_task(static_cast<TaskHandle_t>(thread_id));
    return thread == thread_id ? thread->name : nullptr;
}

size_t yora_thread_get_heap_size(YoraThread* thread) {
    yora_check(thread);
    return thread->heap_size;
}

YoraThreadId yora_thread_get_current_id(void) {
    return xTaskGetCurrentTaskHandle();
}

YoraThread* yora_thread_get_current(void) {
    TaskHandle_t task = xTaskGetCurrentTaskHandle();
    return task ? thread_of_task(task) : nullptr;
}

// The text returned for a thread is its own string, not a copy. An id whose slot does not point
// back to it, such as a task that has not yet filled its slot, counts as "system".
const char* yora_thread_get_appid(YoraThreadId thread_id) {
    if(yora_kernel_is_irq_or_masked() || thread_id == nullptr) return "system";
    YoraThread* thread = thread_of_task(static_cast<TaskHandle_t>(thread_id));
    if(thread != thread_id) return "system";
    return thread->appid;
}

void yora_thread_set_current_priority(YoraThreadPriority priority) {
    yora_check(priority <= YoraThreadPriorityIsr);
    // Changes only the running task; the thread object keeps its configured priority, which the
    // next start uses again.
    vTaskPrioritySet(nullptr, priority);
}

void yora_thread_yield(void) {
    yora_check(!yora_kernel_is_irq_or_masked());
    taskYIELD();
}

uint32_t yora_thread_flags_set(YoraThreadId thread_id, uint32_t flags) {
    if(thread_id == nullptr || (flags & kFlagsInvalidBits)) return YoraFlagErrorParameter;
    TaskHandle_t task = static_cast<TaskHandle_t>(thread_id);
    uint32_t value = 0;
    if(yora_kernel_is_irq_or_masked()) {
        // The woken task cannot run before the handler ends, so a second,
        // read-only notify finds it already woken and wakes nobody.
        BaseType_t woken = pdFALSE;
        xTaskGenericNotifyFromISR(task, kFlagsIndex, flags, eSetBits, nullptr, &woken);
        // Reads the word after the first notify has set its bits: with 0x1 already there and 0x4
        // being set, value becomes 0x5.
        xTaskGenericNotifyFromISR(task, kFlagsIndex, 0, eNoAction, &value, nullptr);
        portYIELD_FROM_ISR(woken);
    } else {
        // A higher-priority waiter runs inside the notify and may be waiting
        // again by now: read the word back without notifying it a second time.
        xTaskGenericNotify(task, kFlagsIndex, flags, eSetBits, nullptr);
        // A clear mask of 0 makes this a plain read. If a waiter already ran and took the flags,
        // the result no longer contains them.
        value = ulTaskGenericNotifyValueClear(task, kFlagsIndex, 0);
    }
    return value;
}

// The flags stay in the word until a wait is satisfied and then only the
// waited-for ones are taken, so a wait that times out or sees only part of
// what it needs leaves everything that arrived for the next one.
uint32_t yora_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(yora_kernel_is_irq_or_masked()) return YoraFlagErrorISR;
    if(flags & kFlagsInvalidBits) return YoraFlagErrorParameter;

    // The result is the whole word as it stood before clearing, so it can hold flags that were not
    // waited for. Waiting for all of 0x3 with 0x7 in the word returns 0x7 and leaves 0x4.
    const uint32_t clear = (options & YoraFlagNoClear) ? 0 : flags;
    const bool wait_all = options & YoraFlagWaitAll;
    const uint32_t start = xTaskGetTickCount();
    const auto complete = [&](uint32_t word) {
        // With flags of 0, waiting for all succeeds at once, while waiting for any never does.
        return wait_all ? (word & flags) == flags : (word & flags) != 0;
    };

    for(;;) {
        uint32_t word = ulTaskGenericNotifyValueClear(nullptr, kFlagsIndex, 0);
        if(complete(word)) {
            // Read and clear in one step: a flag that came since is not lost.
            return clear ? ulTaskGenericNotifyValueClear(nullptr, kFlagsIndex, clear) : word;
        }
        // Every wait counts from the call, so partial wakes never stretch the time-out.
        if(timeout == 0 || xTaskGenericNotifyWaitFrom(kFlagsIndex, 0, 0, nullptr, start, timeout) != pdTRUE) {
            return timeout ? YoraFlagErrorTimeout : YoraFlagErrorResource;
        }
    }
}

// Never returns, so it takes up the thread that calls it; that thread has to keep running for
// finished threads to reach Stopped.
void yora_thread_scrub(void) {
    for(;;) {
        YoraThread* thread = nullptr;
        yora_check(yora_message_queue_get(yora_thread_scrub_message_queue, &thread, YoraWaitForever) ==
                   YoraStatusOk);
        TaskHandle_t task = reinterpret_cast<TaskHandle_t>(thread);
        vTaskDelete(task);
        // Still readable after the delete, because the control block is part of the thread object
        // and not memory the kernel allocated.
        yora_check(pvTaskGetThreadLocalStoragePointer(task, kThreadSlot) == thread);
        // From here on a lookup by id no longer finds the thread, and the body of a later run
        // finds the slot empty, as it requires.
        vTaskSetThreadLocalStoragePointer(task, kThreadSlot, nullptr);
        // Comes last, because a Stopped thread may be restarted or freed.
        yora_thread_set_state(thread, YoraThreadStateStopped);
    }
}

// The kernel's own tasks live for the whole run, so their memory comes from the pool.
void vApplicationGetIdleTaskMemory(StaticTask_t** task_block, StackType_t** stack, uint32_t* stack_words) {
    *task_block = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(128 * sizeof(StackType_t)));
    *stack_words = 128;
}

// The size is reported in stack words, not bytes, and must match the allocation: 256 words here,
// twice the idle task's.
void vApplicationGetTimerTaskMemory(StaticTask_t** task_block, StackType_t** stack, uint32_t* stack_words) {
    *task_block = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(256 * sizeof(StackType_t)));
    *stack_words = 256;
}

}  // extern "C"
