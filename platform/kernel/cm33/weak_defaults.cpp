// What the system supplies to the kernel, with stand-ins so the kernel links and
// runs alone (the QEMU board's tests). The system's definitions replace these.
#include "cm33_core.h"
#include "kernel_core.h"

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

__attribute__((weak)) void yora_hal_mpu_set_stack_protection(uint32_t* stack_base) { (void)stack_base; }

__attribute__((weak)) void vPortSuppressTicksAndSleep(TickType_t expected_idle_ticks) {
    (void)expected_idle_ticks;
    __asm__ volatile("dsb\n\twfi\n\tisb" ::: "memory");
}

__attribute__((weak)) void vAssertCalled(const char* file, int line) {
    (void)file;
    (void)line;
    __asm__ volatile("cpsid i" ::: "memory");
    for(;;) {
    }
}

// The tick counts only once the scheduler runs, like the board's own handler.
__attribute__((weak)) void SysTick_Handler(void) {
    if(kcore::k.started) xPortSysTickHandler();
}

}  // extern "C"
