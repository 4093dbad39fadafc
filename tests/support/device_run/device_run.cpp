#include "device_run.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "memmgr_heap.h"
#include "record.h"
#include "task.h"
#include "yora_hal_bus.h"

namespace {

struct Tester {
    const std::function<void()>* body;
    const DeviceRunOptions* options;
    std::string log;
};

// The scheduler runs one task at a time, so one run's state is enough.
Tester* g_tester = nullptr;

void capture(const uint8_t* data, size_t size, void*) {
    g_tester->log.append(reinterpret_cast<const char*>(data), size);
    if (g_tester->options->echo_log) fwrite(data, 1, size, stderr);
    if (g_tester->options->on_log) g_tester->options->on_log({reinterpret_cast<const char*>(data), size});
}

int32_t tester(void* context) {
    auto* t = static_cast<Tester*>(context);
    // Adding a handler takes the log's lock, so it waits for a thread; the
    // services started before have not logged yet, as they wait for records
    // the body provides.
    yora_log_set_level(t->options->log_level);
    yora_log_add_handler({capture, nullptr});
    (*t->body)();
    sim_kernel_end(SimKernelEndHalted, "test body done");
    return 0;
}

void start(const DeviceThread& d) {
    YoraThread* thread = yora_thread_alloc_ex(d.name, d.stack_size, d.callback, d.context);
    yora_thread_set_appid(thread, d.appid);  // null: none, not the creator's
    yora_thread_start(thread);
}

// The last lines of a log, for a failure message that stays readable.
std::string log_tail(const std::string& log, size_t lines) {
    size_t at = log.size();
    for (size_t n = 0; n <= lines && at != std::string::npos && at > 0; n++) at = log.rfind('\n', at - 1);
    return at == std::string::npos ? log : log.substr(at + 1);
}

void expect_end(const DeviceRun& run, SimKernelEnd expected) {
    if (run.end == expected) return;
    // A runner or benchmark outside any test judges the end itself.
    if (::testing::UnitTest::GetInstance()->current_test_info() == nullptr) return;
    ADD_FAILURE() << "the device run ended " << sim_kernel_end_name(run.end) << " (" << run.message
                  << "), expected " << sim_kernel_end_name(expected) << "\n"
                  << run.crash() << "\nlast log lines:\n"
                  << log_tail(run.log, 20);
}

}  // namespace

DeviceRun device_run(const std::function<void()>& body, const DeviceRunOptions& options) {
    Tester t = {&body, &options, {}};
    g_tester = &t;
    sim_kernel_reset(options.kernel);
    // The registry outlives runs (records are looked up by name for the life
    // of the system), so it is part of the heap every run starts from.
    static bool registry_ready = false;
    if (!registry_ready) {
        yora_record_init();
        registry_ready = true;
    }
    std::vector<uint64_t> heap_at_start((memmgr_heap_state_size() + 7) / 8);
    memmgr_heap_save_state(heap_at_start.data());
    yora_thread_init();
    yora_log_init();
    // As after the board's early set-up, every APB peripheral waits in reset
    // for the driver that gates it on.
    yora_hal_bus_init_early();
    for (const DeviceThread& d : options.before) start(d);
    start({"Tester", "tester", 16384, tester, &t});
    for (const DeviceThread& d : options.after) start(d);
    vTaskStartScheduler();
    g_tester = nullptr;
    memmgr_heap_restore_state(heap_at_start.data());
    const char* message = sim_kernel_end_message();
    DeviceRun run = {sim_kernel_end_reason(), message != nullptr ? message : "", std::move(t.log)};
    expect_end(run, options.expect);
    return run;
}

std::string DeviceRun::crash() const {
    const size_t at = log.find("[CRASH]");
    if (at == std::string::npos) return "";
    const size_t end = log.find_first_of("\r\n", at);
    return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::vector<std::string> device_log_lines(const std::string& log) {
    // "<tick> <colour>[<letter>][<tag>] \33[0m<message>\r\n"
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = log.substr(start, end - start);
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
    return lines;
}

bool device_log_has(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}
