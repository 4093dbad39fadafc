#include "check.h"

#include <stdint.h>

#include "FreeRTOS.h"
#include "chip_core.h"
#include "log.h"
#include "log_i.h"
#include "task.h"
#include "yora_hal_debug.h"
#include "yora_hal_interrupt.h"
#include "yora_hal_nvm.h"
#include "yora_hal_power.h"
#if defined(YORA_TARGET)
#include "yora_hal_flash.h"
#endif

// Read by a debugger after a halt; kept as plain globals for that reason.
extern "C" {
const char* volatile __yora_check_message = nullptr;
volatile uint32_t __yora_check_registers[13] = {};   // r0..r11, lr
}

namespace {

constexpr uint32_t kRegisterCount = 12;
const char kFaultNoteFallback[] = "Check serial logs";

const char* crash_text(const char* message) {
    switch(reinterpret_cast<uintptr_t>(message)) {
    case YORA_CRASH_CODE_FATAL:
        return "Fatal Error";
    case YORA_CRASH_CODE_ASSERT:
        return "yora_assert failed";
    case YORA_CRASH_CODE_CHECK:
        return "yora_check failed";
    default:
        return message;
    }
}

void print_origin(bool in_isr) {
    if(in_isr) {
        const uint32_t exception = chip_core_active_exception();
        yora_log_puts("[ISR ");
        const char* name = yora_hal_interrupt_get_name(exception);
        if(name) {
            yora_log_puts(name);
        } else {
            yora_log_putu32(exception);
        }
        yora_log_puts("] ");
        return;
    }
    const char* task_name = nullptr;
    if(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED && xTaskGetCurrentTaskHandle()) {
        task_name = pcTaskGetName(nullptr);
    }
    if(task_name && task_name[0]) {
        yora_log_puts("[");
        yora_log_puts(task_name);
        yora_log_puts("] ");
    } else {
        yora_log_puts("[main] ");
    }
}

void print_registers() {
    for(uint32_t i = 0; i < kRegisterCount; i++) {
        yora_log_puts("\r\n\tr");
        yora_log_putu32(i);
        yora_log_puts(" : ");
        yora_log_puthex32(__yora_check_registers[i]);
    }
    yora_log_puts("\r\n\tlr : ");
    yora_log_puthex32(__yora_check_registers[kRegisterCount]);
}

void print_memory(bool in_isr) {
    // Without a current task (a crash in main) there is no stack to measure.
    if(!in_isr && xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED && xTaskGetCurrentTaskHandle()) {
        yora_log_puts("\r\n\tstack watermark: ");
        yora_log_putu32(uint32_t(uxTaskGetStackHighWaterMark(nullptr) * sizeof(StackType_t)));
    }
    yora_log_puts("\r\n\t     heap total: ");
    yora_log_putu32(uint32_t(xPortGetTotalHeapSize()));
    yora_log_puts("\r\n\t      heap free: ");
    yora_log_putu32(uint32_t(xPortGetFreeHeapSize()));
    yora_log_puts("\r\n\t heap watermark: ");
    yora_log_putu32(uint32_t(xPortGetMinimumEverFreeHeapSize()));
    yora_log_puts("\r\n\n");
}

bool message_in_flash(const char* message) {
#if defined(YORA_TARGET)
    const uintptr_t address = reinterpret_cast<uintptr_t>(message);
    return address >= yora_hal_flash_get_base() &&
           address < reinterpret_cast<uintptr_t>(yora_hal_flash_get_free_end_address());
#else
    // Host addresses are never device flash addresses.
    (void)message;
    return false;
#endif
}

[[noreturn]] void crash_report_and_stop(const char* message) {
    const bool in_isr = chip_core_active_exception() != 0;
    message = crash_text(message);
    __yora_check_message = message;
    yora_log_enter_crash();

    yora_log_puts("\r\n\33[0;31m[CRASH]");
    print_origin(in_isr);
    yora_log_puts(message);
    print_registers();
    print_memory(in_isr);

    if(yora_crash_handler(yora_hal_debug_is_attached())) {
        const char* note = message_in_flash(message) ? message : kFaultNoteFallback;
        yora_hal_nvm_set_fault_data(uint32_t(reinterpret_cast<uintptr_t>(note)));
        yora_log_puts("\r\nRebooting system.\r\n");
        yora_log_puts("\33[0m\r\n");
        yora_hal_power_reset();
    }
    yora_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    yora_log_puts("\33[0m\r\n");
    yora_hal_debug_enable();
    yora_hal_debug_halt(yora_hal_debug_is_attached());
}

}  // namespace

extern "C" {

#if defined(YORA_TARGET) && defined(__arm__)
// Entered by branch from __yora_crash with the message in r12; r0-r11 and lr
// still hold the failing caller's values, so they are saved first.
__attribute__((naked, noreturn)) void __yora_crash_implementation(void) {
    __asm__ volatile(
        "cpsid i\n\t"
        "push {r0}\n\t"
        "ldr r0, =__yora_check_registers\n\t"
        "str r1, [r0, #4]\n\t"
        "str r2, [r0, #8]\n\t"
        "str r3, [r0, #12]\n\t"
        "str r4, [r0, #16]\n\t"
        "str r5, [r0, #20]\n\t"
        "str r6, [r0, #24]\n\t"
        "str r7, [r0, #28]\n\t"
        "str r8, [r0, #32]\n\t"
        "str r9, [r0, #36]\n\t"
        "str r10, [r0, #40]\n\t"
        "str r11, [r0, #44]\n\t"
        "str lr, [r0, #48]\n\t"
        "pop {r1}\n\t"
        "str r1, [r0]\n\t"
        "mov r0, r12\n\t"
        "b __yora_crash_continue\n\t");
}
#else
void __yora_crash(const char* message) {
    chip_core_irq_disable();
    __yora_check_registers[kRegisterCount] = uint32_t(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    crash_report_and_stop(message);
}
#endif

[[noreturn]] void __yora_crash_continue(const char* message) {
    crash_report_and_stop(message);
}

// A failed kernel assertion.
void vAssertCalled(const char* file, int line) {
    // Where the kernel tripped, ahead of the report; the report's message stays fixed.
    yora_log_puts("\r\n");
    yora_log_puts(file);
    yora_log_puts(":");
    yora_log_putu32(uint32_t(line));
    yora_crash("FreeRTOS Assert");
}

}  // extern "C"
