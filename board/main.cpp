/*
 * Starts the kernel and the early hardware, then leaves the rest of the bring-up to a thread,
 * since that thread runs only under the scheduler.
 */
#include "main.h"

#include "applications.h"
#include "check.h"
#include "thread.h"
#include "yora.h"
#include "yora_hal.h"

#if defined(YORA_HOST)
#define YORA_DEVICE_MAIN yora_device_main
#else
#define YORA_DEVICE_MAIN main
#endif

extern "C" {

int32_t init_task(void* context) {
    (void)context;
    yora_hal_init();
    corvane_init();
    yora_thread_set_current_priority(YoraThreadPriorityHighest);
    // This thread becomes the background loop, which must not return: no result follows it.
    yora_background();
}

int YORA_DEVICE_MAIN(void) {
    yora_init();
    yora_hal_init_early();

    YoraThread* init = yora_thread_alloc_ex("Init", 4096, init_task, nullptr);
    yora_thread_set_priority(init, YoraThreadPriorityInit);
    yora_thread_start(init);

    yora_run();
    if(yora_hal_run_has_ended()) return 0;
    yora_crash("Kernel is Dead");
}

}  // extern "C"
