// Threads are never deleted here: the toolkit's render thread lives as
// long as the system. A signal given before its wait is remembered (one at
// most), so the render hand-over cannot lose a wake-up.
#include "lv_yora.h"

#include "check.h"
#include "kernel.h"
#include "yora_mutex.h"

namespace {

// A bit in the waiting thread's own flags, so other code must not use bit 0 on a thread that waits
// here.
constexpr uint32_t kSyncFlag = 1U << 0;

int32_t lv_thread_yora_callback(void* context) {
    // The lv_thread_t is read from the new thread, so it must stay valid after lv_thread_init
    // returns.
    auto* thread = static_cast<lv_thread_t*>(context);
    thread->callback(thread->user_data);
    return 0;
}

}  // namespace

extern "C" {

YoraThreadPriority lv_prio_map(lv_thread_prio_t prio) {
    switch(prio) {
    case LV_THREAD_PRIO_LOWEST: return YoraThreadPriorityLowest;
    case LV_THREAD_PRIO_LOW: return YoraThreadPriorityLow;
    case LV_THREAD_PRIO_MID: return YoraThreadPriorityNormal;
    case LV_THREAD_PRIO_HIGH: return YoraThreadPriorityHigh;
    case LV_THREAD_PRIO_HIGHEST: return YoraThreadPriorityHighest;
    }
    yora_crash("YoraOsal: Unknown priority");
}

lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio, void (*callback)(void*),
                           size_t stack_size, void* user_data) {
    yora_check(thread);
    yora_check(callback);
    // The callback and its argument are stored before the start, because the new thread may read
    // them at once.
    thread->callback = callback;
    thread->user_data = user_data;
    YoraThread* yora_thread =
        yora_thread_alloc_ex(name, static_cast<uint32_t>(stack_size), lv_thread_yora_callback, thread);
    thread->thread = yora_thread;
    yora_thread_set_priority(yora_thread, lv_prio_map(prio));
    yora_thread_start(yora_thread);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t* thread) {
    (void)thread;
    yora_crash("YoraOsal: Cannot delete threads");
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    yora_check(mutex);
    *mutex = yora_mutex_alloc(YoraMutexTypeNormal);
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    yora_check(mutex && *mutex);
    // The wait has no time limit, so an invalid result means that the acquire itself failed.
    return yora_mutex_acquire(static_cast<YoraMutex*>(*mutex), YoraWaitForever) == YoraStatusOk ? LV_RESULT_OK
                                                                                                : LV_RESULT_INVALID;
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    yora_check(mutex && *mutex);
    return yora_mutex_release(static_cast<YoraMutex*>(*mutex)) == YoraStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

// The handle is cleared after the free, so a later lock or unlock stops at its check instead of
// using a freed mutex.
lv_result_t lv_mutex_delete(lv_mutex_t* mutex) {
    yora_check(mutex && *mutex);
    yora_mutex_free(static_cast<YoraMutex*>(*mutex));
    *mutex = nullptr;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    yora_check(sync);
    sync->sync_thread = nullptr;
    sync->sync_pending = false;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    yora_check(sync);
    // Taking a remembered signal and registering as the waiter happen in one critical section.
    // Split apart, a signal arriving between them would be stored as pending while this thread
    // went to sleep.
    YORA_CRITICAL_ENTER();
    const bool pending = sync->sync_pending;
    sync->sync_pending = false;
    // There is room for one waiter only; a second thread waiting on the same object would replace
    // the first.
    if(!pending) sync->sync_thread = yora_thread_get_current_id();
    YORA_CRITICAL_EXIT();
    if(pending) return LV_RESULT_OK;
    // A signal that comes after the critical section but before this call sets the flag on this
    // thread, so the wait ends at once.
    const uint32_t flags = yora_thread_flags_wait(kSyncFlag, YoraFlagWaitAny, YoraWaitForever);
    return (flags & YoraFlagError) ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    yora_check(sync);
    YORA_CRITICAL_ENTER();
    void* waiting = sync->sync_thread;
    // Clearing the waiter hands it exactly one wake-up. A second signal before the next wait finds
    // no waiter and is kept as pending; further ones merge into it, as it is a single bool.
    sync->sync_thread = nullptr;
    if(!waiting) sync->sync_pending = true;
    YORA_CRITICAL_EXIT();
    // Uses the local copy, since the shared field is already null.
    if(waiting) yora_thread_flags_set(waiting, kSyncFlag);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    (void)sync;
    // Initialisation allocates nothing, so there is nothing to release.
    return LV_RESULT_OK;
}

}  // extern "C"
