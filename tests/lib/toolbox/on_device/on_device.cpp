#include "on_device.h"

#include <gtest/gtest.h>

#include "log.h"
#include "record.h"
#include "sim_kernel.h"
#include "task.h"
#include "thread.h"

namespace {

std::string g_log_text;

void capture(const uint8_t* data, size_t size, void*) { g_log_text.append(reinterpret_cast<const char*>(data), size); }

Storage* g_storage = nullptr;

int32_t tester(void* context) {
    // The log takes its mutex in every call, so it is set up on a thread of
    // each run; the registry lives for the process.
    yora_log_init();
    yora_log_set_level(YoraLogLevelTrace);
    yora_log_add_handler({capture, nullptr});
    static bool registry_ready = false;
    if (!registry_ready) {
        yora_record_init();
        registry_ready = true;
    }
    if (g_storage != nullptr && !yora_record_exists(RECORD_STORAGE)) yora_record_create(RECORD_STORAGE, g_storage);
    (*static_cast<const std::function<void()>*>(context))();
    sim_kernel_end(SimKernelEndHalted, "test body done");
    return 0;
}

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
    sim_kernel_reset(nullptr);
    YoraThread* thread = yora_thread_alloc_ex("Tester", 16384, tester, const_cast<std::function<void()>*>(&body));
    yora_thread_set_appid(thread, "tester");
    yora_thread_start(thread);
    vTaskStartScheduler();
    EXPECT_EQ(sim_kernel_end_reason(), SimKernelEndHalted) << sim_kernel_end_message();
}

std::vector<std::string> on_device_take_log() {
    // "<tick> <colour>[<letter>][<tag>] \33[0m<message>\r\n"
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = g_log_text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = g_log_text.substr(start, end - start);
        // The colour sequence holds a '[' of its own: find the tag from its end.
        const size_t tag_end = line.find("] \33[0m");
        const size_t between = tag_end == std::string::npos ? tag_end : line.rfind("][", tag_end);
        if (between == std::string::npos || between == 0) {
            lines.push_back(line);
            continue;
        }
        const char letter = line[between - 1];
        const std::string tag = line.substr(between + 2, tag_end - between - 2);
        lines.push_back(std::string(1, letter) + " [" + tag + "] " + line.substr(tag_end + 6));
    }
    g_log_text.clear();
    return lines;
}

bool on_device_logged(const std::vector<std::string>& log, const std::string& text) {
    for (const auto& line : log) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}
