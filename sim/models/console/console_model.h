// The device's console port as seen from outside: every byte the device
// sends ends up at a sink (the simulator's standard output by default). The
// line costs device time like a UART at the configured baud rate.
#pragma once
#include <cstddef>
#include <cstdint>

using ConsoleModelSink = void (*)(void* context, const uint8_t* data, size_t size);

struct ConsoleModelConfig {
    uint32_t baud;          // 10 bits a byte on the line; 0 sends in no time
    ConsoleModelSink sink;  // null: standard output
    void* sink_context;
};

ConsoleModelConfig console_model_config_default();   // 230400 baud, standard output
void console_model_configure(const ConsoleModelConfig* config);   // null: defaults
// From the device side (the console's host back end).
void console_model_write(const uint8_t* data, size_t size);
// From the console port's line (the USART model's peer on USART6): the
// line has already taken the bytes' time.
void console_model_receive(const uint8_t* data, size_t size);
uint64_t console_model_bytes_written();
// After the run: a line the device was cut off in the middle of (a time
// limit, a power cut) is closed with a colour reset and the log's "\r\n",
// so what the host prints next starts on a line of its own, uncoloured.
// Nothing when the line was closed.
void console_model_end_line();
