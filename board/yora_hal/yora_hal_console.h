// The console: the log's output until the serial control layer carries it.
// Bytes go out in order; nothing is read.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Registers the console as a log output handler.
void yora_hal_console_init(void);
void yora_hal_console_tx(const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
