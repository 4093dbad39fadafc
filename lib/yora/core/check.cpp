#include "check.h"

#include <stddef.h>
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

#if defined(YORA_TARGET) && defined(__arm__)
// A debugger that stops here finds r0 to r11 as they were at the failing
// check: they are loaded back from the saved set and nothing after that may
// call anything, so the halt loops are written out here rather than taken
// from the board's halt. r12 carries the flag; lr is left as it is.
__attribute__((naked, noreturn)) void restore_registers_and_halt(bool debugger_attached) {
    __asm__ volatile(
        "mov r12, r0\n\t"
        "ldr lr, =__yora_check_registers\n\t"
        "ldmia lr, {r0-r11}\n\t"
        "cmp r12, #0\n\t"
        "beq 2f\n\t"
        "1:\n\t"
        "bkpt 0\n\t"
        "wfi\n\t"
        "b 1b\n\t"
        "2:\n\t"
        "wfi\n\t"
        "b 2b\n\t");
}
#else
// The simulated CPU has no registers of the caller to give back to a
// debugger; the board's halt ends the run.
[[noreturn]] void restore_registers_and_halt(bool debugger_attached) {
    yora_hal_debug_halt(debugger_attached);
}
#endif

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
    restore_registers_and_halt(yora_hal_debug_is_attached());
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

// A failed kernel assertion. The report is the first and only output: the
// place goes into its message as "FreeRTOS Assert (file:line)", with the
// file's name but not the build's path. Built without the heap or a
// formatter, as the assertion may have been tripped inside either.
void vAssertCalled(const char* file, int line) {
    static char message[80];
    const char prefix[] = "FreeRTOS Assert";
    size_t n = 0;
    auto put = [&](const char* text) {
        while(*text && n + 1 < sizeof message) message[n++] = *text++;
    };
    put(prefix);
    if(file) {
        const char* name = file;
        for(const char* p = file; *p; p++) {
            if(*p == '/' || *p == '\\') name = p + 1;
        }
        char digits[12];
        size_t d = sizeof digits;
        digits[--d] = 0;
        uint32_t value = line > 0 ? uint32_t(line) : 0;
        do {
            digits[--d] = char('0' + value % 10);
            value /= 10;
        } while(value && d > 0);
        put(" (");
        put(name);
        put(":");
        put(digits + d);
        put(")");
    }
    message[n] = 0;
    yora_crash(message);
}

}  // extern "C"
