// The toolkit's OS calls on the core runtime. A signal given before the
// wait is kept (one at most), so the render thread never misses a frame.
#include "toolkit_os_device.h"

#include "check.h"
#include "kernel.h"
#include "lv_os.h"
#include "thread.h"
#include "yora_mutex.h"

namespace {

bool g_threads = true;

// Fits the toolkit's void callback to the int32_t entry the runtime calls. The context is the
// caller's lv_thread_t, so that struct has to outlive the start of the thread.
int32_t thread_entry(void* context) {
    auto* t = (lv_thread_t*)context;
    t->callback(t->user_data);
    return 0;
}

// Indexed by lv_thread_prio_t, so the order here must follow that enum from lowest to highest.
constexpr YoraThreadPriority kPriorities[] = {
    YoraThreadPriorityLowest, YoraThreadPriorityLow, YoraThreadPriorityNormal,
    YoraThreadPriorityHigh,   YoraThreadPriorityHighest,
};

constexpr uint32_t kSyncFlag = 1;

}  // namespace

void toolkit_os_device_set_threads(bool on) {
    g_threads = on;
}

lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio, void (*callback)(void*),
                           size_t stack_size, void* user_data) {
    yora_check(thread && callback);
    if(!g_threads) return LV_RESULT_INVALID;
    // Filled in before the thread starts, because thread_entry reads both fields from the new
    // thread.
    thread->callback = callback;
    thread->user_data = user_data;
    auto* t = yora_thread_alloc_ex(name, (uint32_t)stack_size, thread_entry, thread);
    thread->thread = t;
    // A priority above the highest is taken as the highest, which keeps the index inside the
    // table.
    yora_thread_set_priority(t, kPriorities[prio <= LV_THREAD_PRIO_HIGHEST ? prio : LV_THREAD_PRIO_HIGHEST]);
    yora_thread_start(t);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t*) {
    yora_crash("Cannot delete threads");
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    yora_check(mutex);
    *mutex = yora_mutex_alloc(YoraMutexTypeNormal);
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    yora_check(mutex);
    return yora_mutex_acquire((YoraMutex*)*mutex, YoraWaitForever) == YoraStatusOk ? LV_RESULT_OK
                                                                                    : LV_RESULT_INVALID;
}
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    yora_check(mutex);
    return yora_mutex_release((YoraMutex*)*mutex) == YoraStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}
lv_result_t lv_mutex_delete(lv_mutex_t* mutex) {
    yora_check(mutex);
    yora_mutex_free((YoraMutex*)*mutex);
    *mutex = nullptr;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    yora_check(sync);
    *sync = lv_thread_sync_t{};
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    yora_check(sync);
    bool pending;
    {
        // Checking for a kept signal and registering as the waiter must be one step. A signal
        // between the two would find no waiter and be kept, and this thread would then block with
        // the signal already given.
        YORA_CRITICAL_ENTER();
        pending = sync->sync_pending;
        sync->sync_pending = false;
        if(!pending) sync->sync_thread = yora_thread_get_current_id();
        YORA_CRITICAL_EXIT();
    }
    if(pending) return LV_RESULT_OK;
    // A signal can arrive after the critical section and before this call, so the wait relies on
    // the flag staying set until then.
    uint32_t got = yora_thread_flags_wait(kSyncFlag, YoraFlagWaitAny, YoraWaitForever);
    return (got & YoraFlagError) ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    yora_check(sync);
    void* waiter;
    {
        YORA_CRITICAL_ENTER();
        // There is room for one waiter, and taking it out means the next signal is kept instead of
        // sent to it again. Two signals with nobody waiting leave a single one pending.
        waiter = sync->sync_thread;
        sync->sync_thread = nullptr;
        if(!waiter) sync->sync_pending = true;
        YORA_CRITICAL_EXIT();
    }
    if(waiter) yora_thread_flags_set(waiter, kSyncFlag);
    return LV_RESULT_OK;
}

// Nothing to free: lv_thread_sync_init only resets the fields.
lv_result_t lv_thread_sync_delete(lv_thread_sync_t*) {
    return LV_RESULT_OK;
}
