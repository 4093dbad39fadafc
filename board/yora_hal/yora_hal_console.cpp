/*
 * Registers a log handler that passes each chunk of log bytes to yora_hal_console_tx().
 */
#include "yora_hal_console.h"

#include "log.h"

static void console_log_handler(const uint8_t* data, size_t size, void* context) {
    (void)context;
    yora_hal_console_tx(data, size);
}

extern "C" void yora_hal_console_init(void) {
    yora_log_add_handler(YoraLogHandler{console_log_handler, nullptr});
}
