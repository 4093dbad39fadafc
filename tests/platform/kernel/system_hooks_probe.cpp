/*
 * Records the stack base given to each stack-protection call and counts each tick before passing
 * it on to the port's handler. Both records are handed out by reference and keep growing across
 * runs until a test clears them.
 */
#include "system_hooks_probe.h"

#include "FreeRTOS.h"

std::vector<uint32_t*>& system_hooks_probe_stack_bases() {
    static std::vector<uint32_t*> bases;
    return bases;
}

extern "C" void yora_hal_mpu_set_stack_protection(uint32_t* stack_base) {
    system_hooks_probe_stack_bases().push_back(stack_base);
}

static StaticTask_t g_idle_block;
// The kernel goes on using this memory after the hook returns, so it needs static storage, and its
// length must match the word count reported below.
static StackType_t g_idle_stack[128];

extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** task_block, StackType_t** stack, uint32_t* stack_words) {
    *task_block = &g_idle_block;
    *stack = g_idle_stack;
    *stack_words = 128;
}

uint32_t* system_hooks_probe_idle_stack() { return reinterpret_cast<uint32_t*>(g_idle_stack); }

uint64_t& system_hooks_probe_ticks() {
    static uint64_t ticks;
    return ticks;
}

// The system's own tick handler: it sees every tick, so none may be skipped.
extern "C" void SysTick_Handler(void) {
    system_hooks_probe_ticks()++;
    xPortSysTickHandler();
}
