/*
 * Brings the system up in two steps, each refused once the scheduler has started: yora_init sets
 * up threads, logging and records, then yora_run hands control to the kernel.
 */
#include "yora.h"

#include "FreeRTOS.h"
#include "check.h"
#include "kernel.h"
#include "log.h"
#include "record.h"
#include "task.h"
#include "thread.h"

static void check_before_scheduler(void) {
    yora_check(!yora_kernel_is_irq_or_masked());
    yora_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
}

extern "C" {

void yora_init(void) {
    check_before_scheduler();
    yora_thread_init();
    yora_log_init();
    yora_record_init();
}

void yora_run(void) {
    check_before_scheduler();
    vTaskStartScheduler();
}

void yora_background(void) {
    yora_thread_scrub();
}

#if defined(YORA_TARGET)
// The runtime library's fatal exits end in the crash report.
void abort(void) {
    yora_crash("AbortHandler");
}

void __assert_func(const char* file, int line, const char* func, const char* expression) {
    (void)file;
    (void)line;
    (void)func;
    // The failed expression becomes the crash text; file, line and function are dropped.
    yora_crash(expression);
}
#endif

}  // extern "C"
