// The log: coloured, time-stamped lines
//   "<tick> <colour>[<letter>][<tag>] \33[0m<message>\r\n"
// handed to a list of output handlers (the console port in this system).
#pragma once
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    YoraLogLevelDefault = 0,
    YoraLogLevelNone = 1,
    YoraLogLevelError = 2,
    YoraLogLevelWarn = 3,
    YoraLogLevelInfo = 4,
    YoraLogLevelDebug = 5,
    YoraLogLevelTrace = 6,
} YoraLogLevel;

typedef void (*YoraLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

// Equal when both fields are equal.
typedef struct {
    YoraLogHandlerCallback callback;
    void* context;
} YoraLogHandler;

// Level Info, no handlers. Before the scheduler starts.
void yora_log_init(void);
// Below 7; Default means Info.
void yora_log_set_level(YoraLogLevel level);
YoraLogLevel yora_log_get_level(void);
// False when an equal handler is already there; else added first.
bool yora_log_add_handler(YoraLogHandler handler);
// Removes every equal handler; true if one was.
bool yora_log_remove_handler(YoraLogHandler handler);

// Raw bytes to every handler. From an interrupt (or masked) the bytes are
// dropped while a thread holds the log, so they never split a line.
void yora_log_tx(const uint8_t* data, size_t size);
void yora_log_puts(const char* str);
void yora_log_putu32(uint32_t value);
void yora_log_puthex32(uint32_t value);

void yora_log_print_format(YoraLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void yora_log_print_format_va(YoraLogLevel level, const char* tag, const char* format, va_list args);

#define YORA_LOG_E(tag, format, ...) yora_log_print_format(YoraLogLevelError, tag, format, ##__VA_ARGS__)
#define YORA_LOG_W(tag, format, ...) yora_log_print_format(YoraLogLevelWarn, tag, format, ##__VA_ARGS__)
#define YORA_LOG_I(tag, format, ...) yora_log_print_format(YoraLogLevelInfo, tag, format, ##__VA_ARGS__)
#define YORA_LOG_D(tag, format, ...) yora_log_print_format(YoraLogLevelDebug, tag, format, ##__VA_ARGS__)
#define YORA_LOG_T(tag, format, ...) yora_log_print_format(YoraLogLevelTrace, tag, format, ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif
