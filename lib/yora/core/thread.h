// YoraThread: one kernel task with a name, an application id, a priority, a
// stack, a return code and an observable four-state life cycle. A finished
// thread is handed to the reclaimer on "Init", which deletes its task and
// reports Stopped; only then may the owner read the result, start it again
// or free it. Also the per-thread flag word.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "base.h"
#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct YoraThread YoraThread;

// The kernel task handle; for a YoraThread the thread object itself.
typedef void* YoraThreadId;

typedef enum {
    YoraThreadStateStopped = 0,
    YoraThreadStateStopping = 1,
    YoraThreadStateStarting = 2,
    YoraThreadStateRunning = 3,
} YoraThreadState;

// Any value 0..31 is accepted; higher numbers preempt lower ones.
typedef enum {
    YoraThreadPriorityIdle = 0,
    YoraThreadPriorityInit = 4,
    YoraThreadPriorityLowest = 14,
    YoraThreadPriorityLow = 15,
    YoraThreadPriorityNormal = 16,
    YoraThreadPriorityHigh = 17,
    YoraThreadPriorityHighest = 18,
    YoraThreadPriorityIsr = 31,
} YoraThreadPriority;

typedef int32_t (*YoraThreadCallback)(void* context);
typedef void (*YoraThreadStateCallback)(YoraThread* thread, YoraThreadState state, void* context);
typedef bool (*YoraThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*YoraThreadStdoutWriteCallback)(const char* data, size_t size, void* context);

// Zero-filled object, no stack yet. The appid is inherited from the caller
// ("driver" before the scheduler starts, "unknown" from a task without one).
YoraThread* yora_thread_alloc(void);
YoraThread* yora_thread_alloc_ex(const char* name, uint32_t stack_size, YoraThreadCallback callback,
                                 void* context);
// A service thread lives for the whole run: its body must not return and it
// can be neither joined nor freed.
YoraThread* yora_thread_alloc_service(const char* name, uint32_t stack_size, YoraThreadCallback callback,
                                      void* context);
// Stopped, non-service threads only.
void yora_thread_free(YoraThread* thread);

// Setters: the thread must be Stopped.
void yora_thread_set_name(YoraThread* thread, const char* name);
void yora_thread_set_appid(YoraThread* thread, const char* appid);
// Non-zero, at most 0x3FFFC, a multiple of 4; allocates the stack at once.
void yora_thread_set_stack_size(YoraThread* thread, size_t stack_size);
void yora_thread_set_callback(YoraThread* thread, YoraThreadCallback callback);
void yora_thread_set_context(YoraThread* thread, void* context);
// Takes effect at the next start.
void yora_thread_set_priority(YoraThread* thread, YoraThreadPriority priority);
void yora_thread_set_state_callback(YoraThread* thread, YoraThreadStateCallback callback);
void yora_thread_set_state_context(YoraThread* thread, void* context);
// While Stopped, or by the thread itself.
void yora_thread_set_signal_callback(YoraThread* thread, YoraThreadSignalCallback callback, void* context);
// Where the thread's buffered standard output goes when it ends (the log
// output when no callback is set).
void yora_thread_set_stdout_callback(YoraThread* thread, YoraThreadStdoutWriteCallback callback, void* context);

void yora_thread_start(YoraThread* thread);
// Waits (polling every 2 ticks) until Stopped; never for itself or a service.
bool yora_thread_join(YoraThread* thread);

YoraThreadState yora_thread_get_state(YoraThread* thread);
YoraThreadId yora_thread_get_id(YoraThread* thread);
// Only while Stopped.
int32_t yora_thread_get_return_code(YoraThread* thread);
YoraThreadSignalCallback yora_thread_get_signal_callback(YoraThread* thread);
const char* yora_thread_get_name(YoraThreadId thread_id);
size_t yora_thread_get_heap_size(YoraThread* thread);

YoraThreadId yora_thread_get_current_id(void);
// Null on the kernel's own tasks.
YoraThread* yora_thread_get_current(void);
// "system" from an interrupt, for a null id or a task that is no YoraThread.
const char* yora_thread_get_appid(YoraThreadId thread_id);
void yora_thread_set_current_priority(YoraThreadPriority priority);
void yora_thread_yield(void);

// ORs `flags` (bit 31 clear) into the thread's flag word and returns the
// word; YoraFlagErrorParameter for a null id or bit 31. Interrupt-safe.
uint32_t yora_thread_flags_set(YoraThreadId thread_id, uint32_t flags);
// The owner waits for any/all of `flags` (YoraFlagNoClear keeps them).
// Returns the collected bits or YoraFlagErrorTimeout / Resource (timeout 0)
// / Parameter / ISR.
uint32_t yora_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

// Runtime start only: the reclaim queue, and the reclaimer loop on "Init".
void yora_thread_init(void);
void yora_thread_scrub(void) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
