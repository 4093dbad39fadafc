#include "console_model.h"

#include <cstdio>

#include "sim_device.h"

namespace {

ConsoleModelConfig config = console_model_config_default();
uint64_t bytes_written = 0;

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
}

void console_model_write(const uint8_t* data, size_t size) {
    (config.sink ? config.sink : stdout_sink)(config.sink_context, data, size);
    bytes_written += size;
    if(config.baud) sim_time_spend_ns(SimTimeNs(size) * 10U * 1000000000ULL / config.baud);
}

void console_model_receive(const uint8_t* data, size_t size) {
    (config.sink ? config.sink : stdout_sink)(config.sink_context, data, size);
    bytes_written += size;
}

uint64_t console_model_bytes_written() {
    return bytes_written;
}
