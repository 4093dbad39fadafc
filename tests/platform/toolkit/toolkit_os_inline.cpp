// An operating-system layer for tests that run the toolkit on one thread:
// no render thread (so frames are drawn by the caller) and no-op locks.
#include "lv_os.h"

lv_result_t lv_thread_init(lv_thread_t*, const char*, lv_thread_prio_t, void (*)(void*), size_t, void*) {
    return LV_RESULT_INVALID;
}
lv_result_t lv_thread_delete(lv_thread_t*) {
    return LV_RESULT_INVALID;
}
lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    *mutex = nullptr;
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_lock(lv_mutex_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_unlock(lv_mutex_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_delete(lv_mutex_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    *sync = lv_thread_sync_t{};
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_wait(lv_thread_sync_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_signal(lv_thread_sync_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_delete(lv_thread_sync_t*) {
    return LV_RESULT_OK;
}
