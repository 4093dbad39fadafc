// Bare-metal image for the emulated Cortex-M33 (mps2-an505): loads a known
// value into each of r0 to r11 and fails a check, so the crash routine runs
// and halts. Whoever looks at the halted CPU must find those values again.
// The rest of the system is reduced to what the crash report calls.
#include <stddef.h>
#include <stdint.h>

extern "C" {
extern uint32_t _estack;
void reset_handler(void);
void __yora_crash_implementation(void);

void trap(void) {
    for(;;) {
    }
}

__attribute__((section(".vectors"), used)) void* const vectors[16] = {
    &_estack, (void*)reset_handler, (void*)trap, (void*)trap, (void*)trap, (void*)trap, (void*)trap, nullptr,
    nullptr, nullptr, nullptr, (void*)trap, (void*)trap, nullptr, (void*)trap, (void*)trap};

void yora_log_enter_crash(void) {}
void yora_log_puts(const char*) {}
void yora_log_putu32(uint32_t) {}
void yora_log_puthex32(uint32_t) {}
uint32_t chip_core_active_exception(void) { return 0; }
const char* yora_hal_interrupt_get_name(uint32_t) { return nullptr; }
long xTaskGetSchedulerState(void) { return 1; }   // not started: the report says [main]
void* xTaskGetCurrentTaskHandle(void) { return nullptr; }
char* pcTaskGetName(void*) { return nullptr; }
unsigned long uxTaskGetStackHighWaterMark(void*) { return 0; }
size_t xPortGetTotalHeapSize(void) { return 0; }
size_t xPortGetFreeHeapSize(void) { return 0; }
size_t xPortGetMinimumEverFreeHeapSize(void) { return 0; }
bool yora_crash_handler(bool) { return false; }   // halt
bool yora_hal_debug_is_attached(void) { return false; }
void yora_hal_debug_enable(void) {}
void yora_hal_debug_halt(bool) { trap(); }
void yora_hal_nvm_set_fault_data(uint32_t) {}
void yora_hal_power_reset(void) { trap(); }
uint32_t yora_hal_flash_get_base(void) { return 0x08000000; }
void* yora_hal_flash_get_free_end_address(void) { return reinterpret_cast<void*>(0x08100000); }

// The values are the ones halt_registers_test.py expects: 0xA0000000 | i * 0x01111111.
void reset_handler(void) {
    static const char message[] = "halt test";
    __asm__ volatile(
        "ldr r0, =0xA0000000\n\t"
        "ldr r1, =0xA1111111\n\t"
        "ldr r2, =0xA2222222\n\t"
        "ldr r3, =0xA3333333\n\t"
        "ldr r4, =0xA4444444\n\t"
        "ldr r5, =0xA5555555\n\t"
        "ldr r6, =0xA6666666\n\t"
        "ldr r7, =0xA7777777\n\t"
        "ldr r8, =0xA8888888\n\t"
        "ldr r9, =0xA9999999\n\t"
        "ldr r10, =0xAAAAAAAA\n\t"
        "ldr r11, =0xABBBBBBB\n\t"
        "mov r12, %0\n\t"
        "bl __yora_crash_implementation\n\t"
        :
        : "l"(message)
        : "memory");
    trap();
}
}
