/*
 * Formats log lines and hands their bytes to a linked list of handlers, with all output passing
 * through yora_log_tx. A thread holds one recursive mutex for a whole line, while interrupt or
 * masked code builds its line on the stack and sends it in one call, without waiting. Before
 * yora_log_init there is no mutex, and output is dropped. Once the crash flag is set, raw output
 * ignores the lock.
 */
#include "log.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "check.h"
#include "task.h"
#include "kernel.h"
#include "log_i.h"
#include "yora_mutex.h"
#include "yora_string.h"

namespace {

struct LogHandlerNode {
    YoraLogHandler handler;
    LogHandlerNode* next;
};

struct YoraLogParams {
    YoraLogLevel log_level;
    YoraMutex* mutex;
    LogHandlerNode* tx_handlers;   // newest first
};

struct LevelStyle {
    const char* letter;
    const char* colour;
};

// Indexed by YoraLogLevel, so the rows must stay in the enum's order.
constexpr LevelStyle kLevelStyles[] = {
    {" ", "\33[0m"},       // Default
    {" ", "\33[0m"},       // None
    {"E", "\33[0;31m"},    // Error
    {"W", "\33[0;33m"},    // Warn
    {"I", "\33[0;32m"},    // Info
    {"D", "\33[0;34m"},    // Debug
    {"T", "\33[0;35m"},    // Trace
};
constexpr size_t kLevelCount = sizeof(kLevelStyles) / sizeof(kLevelStyles[0]);
// The longest line an interrupt handler logs, its head included.
constexpr size_t kInterruptLineMax = 160;

YoraLogParams yora_log = {};
volatile bool crashing = false;

bool handlers_equal(const YoraLogHandler& a, const YoraLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

// Takes no lock itself. Handlers run in the caller's context, which may be an interrupt, so they
// must not block.
void call_handlers(const uint8_t* data, size_t size) {
    for(LogHandlerNode* node = yora_log.tx_handlers; node; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

// Before the scheduler there is one context only, and the mutex has no task
// to record as its holder: the log runs unlocked then.
bool scheduler_started() {
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
}

// This and unlock each test the scheduler state, so a locked stretch must not span the scheduler's
// start.
void lock_forever() {
    if(!scheduler_started()) return;
    yora_check(yora_mutex_acquire(yora_log.mutex, YoraWaitForever) == YoraStatusOk);
}

void unlock() {
    if(!scheduler_started()) return;
    yora_check(yora_mutex_release(yora_log.mutex) == YoraStatusOk);
}

}  // namespace

extern "C" {

void yora_log_enter_crash(void) {
    // Only yora_log_tx reads this flag. Formatted lines from a thread still take the lock, so a
    // crash report has to use the raw calls.
    crashing = true;
}

void yora_log_init(void) {
    crashing = false;
    yora_log.log_level = YoraLogLevelInfo;
    // Recursive because a formatted line holds the mutex while each yora_log_puts inside it takes
    // it again.
    yora_log.mutex = yora_mutex_alloc(YoraMutexTypeRecursive);
    yora_log.tx_handlers = nullptr;
}

void yora_log_set_level(YoraLogLevel level) {
    yora_check(unsigned(level) < kLevelCount);
    yora_log.log_level = level == YoraLogLevelDefault ? YoraLogLevelInfo : level;
}

YoraLogLevel yora_log_get_level(void) {
    return yora_log.log_level;
}

bool yora_log_add_handler(YoraLogHandler handler) {
    yora_check(handler.callback);
    lock_forever();
    bool added = true;
    for(LogHandlerNode* node = yora_log.tx_handlers; node; node = node->next) {
        if(handlers_equal(node->handler, handler)) added = false;
    }
    if(added) {
        LogHandlerNode* node = static_cast<LogHandlerNode*>(malloc(sizeof(LogHandlerNode)));
        node->handler = handler;
        // Set before the head changes; the other way round the node would point at itself and the
        // walk would never end.
        node->next = yora_log.tx_handlers;
        yora_log.tx_handlers = node;
    }
    unlock();
    return added;
}

bool yora_log_remove_handler(YoraLogHandler handler) {
    lock_forever();
    bool removed = false;
    // Walks the links rather than the nodes, so the head needs no special case. After a removal
    // the link already holds the next node and stays put.
    for(LogHandlerNode** link = &yora_log.tx_handlers; *link;) {
        LogHandlerNode* node = *link;
        if(handlers_equal(node->handler, handler)) {
            *link = node->next;
            free(node);
            removed = true;
        } else {
            link = &node->next;
        }
    }
    unlock();
    return removed;
}

void yora_log_tx(const uint8_t* data, size_t size) {
    // Nothing can listen before the log exists (a crash during start-up).
    if(!yora_log.mutex) return;
    // Tested before the interrupt case, so a crash inside a handler prints even while a thread
    // owns the mutex.
    if(crashing) {
        call_handlers(data, size);
        return;
    }
    if(yora_kernel_is_irq_or_masked()) {
        // Never block here and never cut into a thread's line.
        if(yora_mutex_get_owner(yora_log.mutex) == nullptr) call_handlers(data, size);
        return;
    }
    lock_forever();
    call_handlers(data, size);
    unlock();
}

void yora_log_puts(const char* str) {
    yora_check(str);
    yora_log_tx(reinterpret_cast<const uint8_t*>(str), strlen(str));
}

void yora_log_putu32(uint32_t value) {
    // 4294967295 has 10 digits, plus the terminator.
    char digits[11];
    snprintf(digits, sizeof(digits), "%lu", (unsigned long)value);
    yora_log_puts(digits);
}

void yora_log_puthex32(uint32_t value) {
    // Eight hex digits and the terminator; there is no prefix or padding, so 255 prints as ff.
    char digits[9];
    snprintf(digits, sizeof(digits), "%lx", (unsigned long)value);
    yora_log_puts(digits);
}

void yora_log_print_format_va(YoraLogLevel level, const char* tag, const char* format, va_list args) {
    // Default and None sort below Error, so lines logged at those levels pass even when the level
    // is set to None.
    if(level > yora_log.log_level || !yora_log.mutex) return;
    const LevelStyle& style = kLevelStyles[unsigned(level) < kLevelCount ? level : YoraLogLevelDefault];
    if(scheduler_started() && yora_kernel_is_irq_or_masked()) {
        // A handler's line (a clock failure's just before its reset) cannot
        // wait for the lock nor take the heap: one line on the stack, cut to
        // fit, sent as raw output does.
        char text[kInterruptLineMax];
        size_t len = 0;
        const int head = snprintf(text, sizeof(text), "%lu %s[%s][%s] \33[0m", (unsigned long)yora_get_tick(),
                                  style.colour, style.letter, tag);
        // snprintf returns the length it wanted, not what it wrote, hence the cap. It leaves room
        // for the line end.
        if(head > 0) len = size_t(head) < sizeof(text) - 3 ? size_t(head) : sizeof(text) - 3;
        // After a 20-character head the body gets 138 bytes, so 137 characters at most: a
        // 300-character message brings len to 157 and the finished line to 159.
        const int body = vsnprintf(text + len, sizeof(text) - len - 2, format, args);
        if(body > 0) len += size_t(body) < sizeof(text) - len - 3 ? size_t(body) : sizeof(text) - len - 3;
        // Overwrites the terminator, so the line is sent by length and not through yora_log_puts.
        text[len++] = '\r';
        text[len++] = '\n';
        yora_log_tx(reinterpret_cast<const uint8_t*>(text), len);
        return;
    }
    if(scheduler_started()) {
        // A thread cannot block while the scheduler is suspended, so the line is dropped if
        // another thread holds the log.
        const uint32_t timeout = yora_kernel_is_running() ? YoraWaitForever : 0;
        if(yora_mutex_acquire(yora_log.mutex, timeout) != YoraStatusOk) return;
    }

    YoraString* line = yora_string_alloc_printf("%lu %s[%s][%s] \33[0m", (unsigned long)yora_get_tick(),
                                                style.colour, style.letter, tag);
    // Head, message and line end are separate writes; the mutex taken above keeps other threads'
    // output from landing between them.
    yora_log_puts(yora_string_get_cstr(line));
    yora_string_vprintf(line, format, args);
    yora_log_puts(yora_string_get_cstr(line));
    yora_string_free(line);
    yora_log_puts("\r\n");

    unlock();
}

void yora_log_print_format(YoraLogLevel level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    yora_log_print_format_va(level, tag, format, args);
    va_end(args);
}

}  // extern "C"
