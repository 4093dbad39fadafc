/*
 * Boots the simulated kernel with one thread that runs the test body, and returns how the run
 * ended together with the log text, which a shared string collects through a log handler while the
 * body runs.
 */
#include "flash_device.h"

#include "log.h"
#include "task.h"
#include "thread.h"

namespace {

std::string g_log;

void capture(const uint8_t* data, size_t size, void*) { g_log.append(reinterpret_cast<const char*>(data), size); }

int32_t tester(void* context) {
    // Kernel objects last one run, so the log is set up again in each.
    yora_log_init();
    yora_log_set_level(YoraLogLevelTrace);
    yora_log_add_handler({capture, nullptr});
    (*static_cast<const std::function<void()>*>(context))();
    sim_kernel_end(SimKernelEndHalted, "test body done");
    return 0;
}

}  // namespace

std::string FlashDeviceRun::crash() const {
    const size_t at = log.find("[CRASH]");
    if(at == std::string::npos) return "";
    const size_t end = log.find_first_of("\r\n", at);
    return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

FlashDeviceRun flash_device_run(const std::function<void()>& body) {
    g_log.clear();
    sim_kernel_reset(nullptr);
    // The thread gets a pointer to the caller's body, not a copy; this works because the scheduler
    // call below returns before body goes out of scope.
    YoraThread* thread = yora_thread_alloc_ex("Tester", 16384, tester, const_cast<std::function<void()>*>(&body));
    yora_thread_start(thread);
    vTaskStartScheduler();
    return {sim_kernel_end_reason(), g_log};
}
