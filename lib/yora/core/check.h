// Fatal checks. A failed check prints the crash report on the console and
// then restarts the device (leaving a fault note) or halts it for a
// debugger; it never returns.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The crash routine. Besides real texts the message may be one of these
// small codes, replaced by their texts in the report.
#define YORA_CRASH_CODE_FATAL  0U   // "Fatal Error"
#define YORA_CRASH_CODE_ASSERT 1U   // "yora_assert failed"
#define YORA_CRASH_CODE_CHECK  2U   // "yora_check failed"

#if defined(YORA_TARGET) && defined(__arm__)
// The message travels in r12 so that r0 to r3 reach the report as they were
// at the failing check.
__attribute__((noreturn)) void __yora_crash_implementation(void);
static inline __attribute__((noreturn, always_inline)) void __yora_crash(const char* message) {
    __asm__ volatile("mov r12, %0\n\tbl __yora_crash_implementation" : : "r"(message) : "r12", "lr", "memory");
    __builtin_unreachable();
}
#else
__attribute__((noreturn)) void __yora_crash(const char* message);
#endif

#define yora_crash(message) __yora_crash((const char*)(message))
#define yora_check(condition) \
    ((condition) ? (void)0 : __yora_crash((const char*)(uintptr_t)YORA_CRASH_CODE_CHECK))
#define yora_assert(condition) \
    ((condition) ? (void)0 : __yora_crash((const char*)(uintptr_t)YORA_CRASH_CODE_ASSERT))

// Board policy after the report: true restarts, false halts. `debug` tells
// whether a debugger is attached.
bool yora_crash_handler(bool debug);

#ifdef __cplusplus
}
#endif
