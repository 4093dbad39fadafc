/*
 * Brings the system up: logs the build and boot mode, then starts one thread for each row of the
 * service table and after that one for each startup hook. The launching code only starts threads
 * and never waits for them. Service threads are not tracked after their start, while a hook's
 * thread is freed through its state callback once it has stopped.
 */
#include "applications.h"
#include "check.h"
#include "log.h"
#include "yora_hal_nvm.h"

#define TAG "Corvane"
#define TAG_STARTUP "SvcStartup"

static int32_t startup_hook_thread_callback(void* context) {
    // The context is the table row itself, not a copy, so it must still exist when the thread gets
    // to run.
    const CorvaneInternalOnStartHook* hook = static_cast<const CorvaneInternalOnStartHook*>(context);
    hook->callback();
    return 0;
}

// Runs on the reclaimer once the hook's task is gone, so nothing of the
// hook's thread is left after it.
static void startup_hook_thread_state_callback(YoraThread* thread, YoraThreadState state, void* context) {
    (void)context;
    yora_assert(thread);
    if(state == YoraThreadStateStopped) yora_thread_free(thread);
}

extern "C" {

void corvane_print_version(const char* target, const Version* version) {
    // Missing build information is logged and start-up carries on.
    if(!version) {
        YORA_LOG_I(TAG, "No build info for %s", target);
        return;
    }
    YORA_LOG_I(TAG,
               "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
               target, version_get_version(version), version_get_builddate(version),
               version_get_githash(version), version_get_gitbranchnum(version),
               version_get_dirty_flag(version) ? " (dirty)" : "", version_get_gitbranch(version));
}

void run_service(const CorvaneInternalApplication* app) {
    YORA_LOG_D(TAG_STARTUP, "Starting service %s", app->name);
    YoraThread* thread = yora_thread_alloc_service(app->name, uint32_t(app->stack_size), app->app, nullptr);
    yora_thread_set_appid(thread, app->appid);
    yora_thread_start(thread);
}

void run_all_services(void) {
    YORA_LOG_I(TAG_STARTUP, "Starting %d services", int(CORVANE_SERVICES_COUNT));
    for(size_t i = 0; i < CORVANE_SERVICES_COUNT; i++) run_service(&CORVANE_SERVICES[i]);
}

void run_startup_hook(const CorvaneInternalOnStartHook* hook) {
    // The const_cast only fits the row to the thread's untyped context; the callback turns it back
    // into a pointer to const.
    YoraThread* thread = yora_thread_alloc_ex("Hook thread", uint32_t(hook->stack_size),
                                              startup_hook_thread_callback, const_cast<CorvaneInternalOnStartHook*>(hook));
    // Set before the start: a short hook could otherwise stop before the callback is in place, and
    // its thread would never be freed.
    yora_thread_set_state_callback(thread, startup_hook_thread_state_callback);
    yora_thread_start(thread);
}

void run_all_startup_hooks(void) {
    YORA_LOG_I(TAG_STARTUP, "Running %d startup hooks", int(CORVANE_ON_SYSTEM_START_COUNT));
    for(size_t i = 0; i < CORVANE_ON_SYSTEM_START_COUNT; i++) run_startup_hook(&CORVANE_ON_SYSTEM_START[i]);
}

void corvane_init_services(void) {
    run_all_services();
    run_all_startup_hooks();
}

void corvane_init(void) {
    corvane_print_version("Firmware", version_get());
    YORA_LOG_I(TAG, "Boot mode %d", int(yora_hal_nvm_get_boot_mode()));
    corvane_init_services();
    // Means that every thread has been started; services may still be initialising and hooks still
    // running.
    YORA_LOG_I(TAG, "Startup complete");
}

}  // extern "C"
