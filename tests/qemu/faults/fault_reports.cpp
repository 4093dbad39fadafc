// The board's fault handlers on the emulated Cortex-M33, each fault a real one
// the core raises: a write through a null pointer into the MPU's read-only
// first megabyte (a read there does not fault), a task overflowing its stack
// into the guard the task switch puts at its stack base, and an undefined
// instruction. One image per fault (FAULT_CASE): a crash ends the image, so
// the crash handler judges the report it printed and ends QEMU.
#include <string.h>

#include "log.h"
#include "qemu_board.h"
#include "thread.h"
#include "yora.h"
#include "yora_hal_fault.h"
#include "yora_hal_mpu.h"

#ifndef FAULT_CASE
#error "FAULT_CASE selects the fault this image raises"
#endif

namespace {

struct Expected {
    const char* name;
    const char* report;   // from the fault's banner up to the crash report; '#' is a hex number
    const char* crash;    // the crash report's first line
};

constexpr Expected kCases[] = {
    {},
    {"null pointer write",
     "\r\n\33[0;31mMem fault:\r\n - data access violation\r\n -- at 0x0\r\n -- NULL pointer dereference\33[0m",
     "[CRASH][ISR MemMgmt] MemManage"},
    // Where the stack's 32-byte guard lies depends on the heap: the address is any.
    {"stack overflow into the guard",
     "\r\n\33[0;31mMem fault:\r\n - stacking for exception entry\r\n - data access violation\r\n -- at 0x#\r\n"
     " -- MPU fault, possibly stack overflow\33[0m",
     "[CRASH][ISR MemMgmt] MemManage"},
    {"undefined instruction", "\r\n\33[0;31mUsage fault\r\n - undefined instruction\r\n\33[0m",
     "[CRASH][ISR UsageFault] UsageFault"},
};
constexpr const Expected& kCase = kCases[FAULT_CASE];

char captured[4096];
size_t captured_size = 0;

void capture(const uint8_t* data, size_t size, void*) {
    for(size_t i = 0; i < size && captured_size + 1 < sizeof captured; i++) captured[captured_size++] = char(data[i]);
    captured[captured_size] = 0;
    char line[129];
    for(size_t at = 0; at < size; at += sizeof line - 1) {
        const size_t n = size - at < sizeof line - 1 ? size - at : sizeof line - 1;
        memcpy(line, data + at, n);
        line[n] = 0;
        qemu_board_puts(line);
    }
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Whether text[0, size) is `expected`, with '#' standing for a hex number.
bool matches(const char* text, size_t size, const char* expected) {
    size_t at = 0;
    for(; *expected; expected++) {
        if(*expected == '#') {
            if(at >= size || !is_hex(text[at])) return false;
            while(at < size && is_hex(text[at])) at++;
        } else if(at >= size || text[at++] != *expected) {
            return false;
        }
    }
    return at == size;
}

volatile uint32_t sink;

// Each call keeps a frame alive below the last one.
__attribute__((noinline)) uint32_t recurse(uint32_t depth) {
    volatile uint32_t frame[4] = {depth, depth, depth, depth};
    return depth + recurse(depth + 1) + frame[0];
}

int32_t raise_fault(void*) {
    switch(FAULT_CASE) {
    case 1: {
        volatile uint32_t* null_pointer = nullptr;
        __asm__ volatile("" : "+r"(null_pointer));
        sink = *null_pointer;   // reading the first megabyte is allowed
        qemu_board_puts("read through a null pointer: no fault\n");
        *null_pointer = 1;
        break;
    }
    case 2:
        sink = recurse(0);
        break;
    case 3:
        __asm__ volatile("udf #0");
        break;
    }
    qemu_board_puts("the fault did not happen\n");
    qemu_board_exit(false);
}

int32_t init(void*) {
    yora_log_add_handler({capture, nullptr});
    YoraThread* t = yora_thread_alloc_ex("Faulty", FAULT_CASE == 2 ? 512 : 2048, raise_fault, nullptr);
    yora_thread_start(t);
    yora_thread_set_current_priority(YoraThreadPriorityHighest);
    yora_background();
}

}  // namespace

// The board's policy replaced: judge the report instead of restarting.
extern "C" bool yora_crash_handler(bool) {
    qemu_board_puts("\n");
    const char* report = strstr(captured, "\r\n\33[0;31m");
    const char* crash = strstr(captured, "\r\n\33[0;31m[CRASH]");
    const bool passed = report && crash && report < crash && matches(report, size_t(crash - report), kCase.report) &&
                        strncmp(crash + 9, kCase.crash, strlen(kCase.crash)) == 0;
    qemu_board_puts(passed ? "[  OK  ] " : "[ FAIL ] ");
    qemu_board_puts(kCase.name);
    qemu_board_puts(passed ? "\n1 passed, 0 failed\n" : "\n0 passed, 1 failed\n");
    qemu_board_exit(passed);
}

int main() {
    yora_init();
    yora_hal_mpu_init();
    yora_hal_fault_handlers_enable();
    YoraThread* t = yora_thread_alloc_ex("Init", 4096, init, nullptr);
    yora_thread_set_priority(t, YoraThreadPriorityInit);
    yora_thread_start(t);
    yora_run();
    qemu_board_puts("the scheduler did not start\n");
    qemu_board_exit(false);
}
