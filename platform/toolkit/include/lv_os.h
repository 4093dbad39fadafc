// The operating-system layer the toolkit calls and the system supplies:
// threads, mutexes and a one-shot signal. The types are the toolkit's
// unless LV_OS_CUSTOM_INCLUDE names a header that defines them.
#pragma once
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef LV_OS_CUSTOM_INCLUDE
#include LV_OS_CUSTOM_INCLUDE
#else
typedef struct {
    void* thread;  // the system's thread
    void (*callback)(void*);
    void* user_data;
} lv_thread_t;
typedef void* lv_mutex_t;  // the system's mutex
typedef struct {
    void* sync_thread;  // the waiting thread, or null
    bool sync_pending;  // a signal came before the wait
} lv_thread_sync_t;
#endif

typedef enum {
    LV_THREAD_PRIO_LOWEST = 0,
    LV_THREAD_PRIO_LOW,
    LV_THREAD_PRIO_MID,
    LV_THREAD_PRIO_HIGH,
    LV_THREAD_PRIO_HIGHEST,
} lv_thread_prio_t;

// Supplied by the system. An lv_thread_init that answers INVALID makes the
// toolkit render on the thread that refreshes instead.
lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio, void (*callback)(void*),
                           size_t stack_size, void* user_data);
lv_result_t lv_thread_delete(lv_thread_t* thread);
lv_result_t lv_mutex_init(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock(lv_mutex_t* mutex);
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex);
lv_result_t lv_mutex_delete(lv_mutex_t* mutex);
lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync);

// The toolkit's global lock: every call from a thread other than the one
// running lv_timer_handler is made holding it. Not recursive.
void lv_lock(void);
void lv_unlock(void);

#ifdef __cplusplus
}
#endif
