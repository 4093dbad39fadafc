/*
 * Runs a test body on the simulated device and appends what it logs to one buffer, which
 * on_device_take_log splits into lines and empties. The storage is allocated on the first request
 * and only reconfigured afterwards. A test asks for it before the run, since the run publishes it.
 */
#include "on_device.h"

#include <gtest/gtest.h>

#include "device_run.h"
#include "record.h"

namespace {

Storage* g_storage = nullptr;
std::string g_log_text;

}  // namespace

Storage* on_device_storage(const HostDirStorageConfig& config) {
    if (g_storage == nullptr) {
        g_storage = host_dir_storage_alloc(config);
    } else {
        host_dir_storage_configure(g_storage, config);
    }
    return g_storage;
}

void on_device_run(const std::function<void()>& body) {
    DeviceRunOptions options;
    options.on_log = [](std::string_view text) { g_log_text += text; };
    const DeviceRun run = device_run(
        [&] {
            // The record outlives the run, so later runs must not create it again.
            if (g_storage != nullptr && !yora_record_exists(RECORD_STORAGE)) yora_record_create(RECORD_STORAGE, g_storage);
            body();
        },
        options);
    EXPECT_EQ(run.end, SimKernelEndHalted) << run.message << "\n" << run.crash();
}

std::vector<std::string> on_device_take_log() {
    std::vector<std::string> lines = device_log_lines(g_log_text);
    g_log_text.clear();
    return lines;
}

bool on_device_logged(const std::vector<std::string>& log, const std::string& text) {
    return device_log_has(log, text);
}
