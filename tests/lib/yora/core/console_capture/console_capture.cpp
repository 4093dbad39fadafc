/*
 * Collects log output in one string through a log handler, and runs a test body on a task of a
 * freshly reset simulated kernel with that handler attached.
 */
#include "console_capture.h"

#include "FreeRTOS.h"
#include "log.h"
#include "sim_kernel.h"
#include "task.h"

namespace {
std::string g_console;
}  // namespace

void console_capture_attach() {
    g_console.clear();
    yora_log_add_handler(
        {[](const uint8_t* data, size_t size, void*) { g_console.append((const char*)data, size); }, nullptr});
}

const std::string& console_captured() {
    return g_console;
}

std::string console_of_run(std::function<void()> body) {
    static StaticTask_t block;
    static StackType_t stack[2048];
    // The task entry is a lambda without captures, so the body reaches it through this static.
    static std::function<void()> current;
    current = std::move(body);
    g_console.clear();
    sim_kernel_reset(nullptr);
    yora_log_init();
    xTaskCreateStatic(
        [](void*) {
            console_capture_attach();
            current();
            sim_kernel_end(SimKernelEndHalted, "test done");
        },
        "T", 2048, nullptr, 3, stack, &block);
    vTaskStartScheduler();
    current = nullptr;
    return g_console;
}
