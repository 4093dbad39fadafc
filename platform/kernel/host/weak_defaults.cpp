// What the system supplies to the kernel (task memory, heap, stack guard, idle
// sleep, the crash on a failed assertion), with stand-ins so the kernel links and
// runs alone. The system's own definitions replace these at link time.
#include <cstdio>
#include <cstdlib>

#include "kernel_internal.h"

extern "C" {

__attribute__((weak)) void vApplicationGetIdleTaskMemory(StaticTask_t** task_block, StackType_t** stack,
                                                         uint32_t* stack_words) {
    static StaticTask_t block;
    static StackType_t words[configMINIMAL_STACK_SIZE];
    *task_block = &block;
    *stack = words;
    *stack_words = configMINIMAL_STACK_SIZE;
}

__attribute__((weak)) void vApplicationGetTimerTaskMemory(StaticTask_t** task_block, StackType_t** stack,
                                                          uint32_t* stack_words) {
    static StaticTask_t block;
    static StackType_t words[configTIMER_TASK_STACK_DEPTH];
    *task_block = &block;
    *stack = words;
    *stack_words = configTIMER_TASK_STACK_DEPTH;
}

__attribute__((weak)) void* pvPortMalloc(size_t size) { return calloc(1, size ? size : 1); }
__attribute__((weak)) void vPortFree(void* p) { free(p); }
__attribute__((weak)) size_t xPortGetFreeHeapSize(void) { return 0; }
__attribute__((weak)) size_t xPortGetMinimumEverFreeHeapSize(void) { return 0; }
__attribute__((weak)) size_t xPortGetTotalHeapSize(void) { return 0; }

__attribute__((weak)) void yora_hal_mpu_set_stack_protection(uint32_t* stack_base) { (void)stack_base; }

__attribute__((weak)) void vPortSuppressTicksAndSleep(TickType_t expected_idle_ticks) {
    (void)expected_idle_ticks;
    simk::wait_for_interrupt();
}

__attribute__((weak)) void vAssertCalled(const char* file, int line) {
    fprintf(stderr, "\r\n[CRASH] FreeRTOS Assert (%s:%d)\r\n", file, line);
    fflush(stderr);
    sim_kernel_end(SimKernelEndCrashed, "FreeRTOS Assert");
    abort();   // only reached off the simulated CPU
}

}  // extern "C"
