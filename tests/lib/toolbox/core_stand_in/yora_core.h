// Host stand-in for the parts of the core runtime the toolbox uses (checks,
// log, delay, records, strings), so that the toolbox tests run while the core
// library has not landed. It is linked only when no yora_core target exists.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

[[noreturn]] void yora_crash(const char* message);
#define yora_check(cond) ((cond) ? (void)0 : yora_crash("yora_check failed: " #cond))
#define yora_assert(cond) ((cond) ? (void)0 : yora_crash("yora_assert failed: " #cond))

typedef enum {
    YoraLogLevelDefault, YoraLogLevelNone, YoraLogLevelError, YoraLogLevelWarn,
    YoraLogLevelInfo, YoraLogLevelDebug, YoraLogLevelTrace,
} YoraLogLevel;
void yora_log_print_format(YoraLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
#define YORA_LOG_E(tag, ...) yora_log_print_format(YoraLogLevelError, tag, __VA_ARGS__)
#define YORA_LOG_W(tag, ...) yora_log_print_format(YoraLogLevelWarn, tag, __VA_ARGS__)
#define YORA_LOG_I(tag, ...) yora_log_print_format(YoraLogLevelInfo, tag, __VA_ARGS__)
#define YORA_LOG_D(tag, ...) yora_log_print_format(YoraLogLevelDebug, tag, __VA_ARGS__)
#define YORA_LOG_T(tag, ...) yora_log_print_format(YoraLogLevelTrace, tag, __VA_ARGS__)

void yora_delay_ms(uint32_t ms);

void yora_record_create(const char* name, void* data);
void* yora_record_open(const char* name);
void yora_record_close(const char* name);

#ifdef __cplusplus
}
#endif

#include "yora_string.h"
