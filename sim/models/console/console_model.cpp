/*
 * Passes the console's bytes to one sink, picked on each call so that a null sink falls back to
 * standard output, and keeps a running total and the last byte. Configuring starts both over. A
 * write from the device side also spends line time; bytes received from the line do not.
 */
#include "console_model.h"

#include <cstdio>
#include <cstring>

#include "sim_device.h"

namespace {

ConsoleModelConfig config = console_model_config_default();
uint64_t bytes_written = 0;
uint8_t last_byte = '\n';

void sent(const uint8_t* data, size_t size) {
    bytes_written += size;
    if(size) last_byte = data[size - 1];
}

void stdout_sink(void*, const uint8_t* data, size_t size) {
    std::fwrite(data, 1, size, stdout);
    std::fflush(stdout);
}

}  // namespace

ConsoleModelConfig console_model_config_default() {
    return ConsoleModelConfig{230400, nullptr, nullptr};
}

void console_model_configure(const ConsoleModelConfig* c) {
    config = c ? *c : console_model_config_default();
    bytes_written = 0;
    last_byte = '\n';
}

void console_model_write(const uint8_t* data, size_t size) {
    (config.sink ? config.sink : stdout_sink)(config.sink_context, data, size);
    sent(data, size);
    // Ten bits a byte, multiplied out before the division: 23 bytes at 230400 baud spend 998263
    // ns.
    if(config.baud) sim_time_spend_ns(SimTimeNs(size) * 10U * 1000000000ULL / config.baud);
}

void console_model_receive(const uint8_t* data, size_t size) {
    (config.sink ? config.sink : stdout_sink)(config.sink_context, data, size);
    sent(data, size);
}

uint64_t console_model_bytes_written() {
    return bytes_written;
}

void console_model_end_line() {
    // last_byte starts as a newline, so a run without output adds nothing.
    if(last_byte == '\n') return;
    // A line cut inside a colour sequence: a fresh escape ends it, and the
    // reset leaves the terminal uncoloured for what the host prints next.
    const char* end = last_byte == '\r' ? "\n" : "\33[0m\r\n";
    (config.sink ? config.sink : stdout_sink)(config.sink_context, reinterpret_cast<const uint8_t*>(end),
                                              std::strlen(end));
    last_byte = '\n';
}
