/*
 * Puts a test's function on a device thread and brings its log text back to the host. run() stores
 * the body at file scope before the scheduler starts; "Init" then creates "Test", whose entry
 * point calls that stored body. Functions given to spine_thread are likewise kept here, with a
 * pointer to each as its thread's context.
 */
#include "spine_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <deque>
#include <regex>

#include "chip_flash_host.h"
#include "flash_model.h"
#include "yora.h"
#include "yora_hal.h"
#include "yora_hal_host.h"
#include "yora_hal_nvm.h"

namespace {

std::function<void()> body_to_run;

int32_t test_body(void*) {
    body_to_run();
    return 0;
}

int32_t init_body(void*) {
    yora_hal_init();
    YoraThread* test = yora_thread_alloc_ex("Test", 16384, test_body, nullptr);
    yora_thread_start(test);
    // No return follows yora_background, so this thread stays as the reclaimer, ahead of Normal
    // threads when one of them ends.
    yora_thread_set_current_priority(YoraThreadPriorityHighest);
    yora_background();
}

void capture(void* context, const uint8_t* data, size_t size) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
}

}  // namespace

namespace {
// A deque keeps references to its elements valid on push_back; a vector could move them and leave
// earlier threads with dangling contexts.
std::deque<std::function<int32_t()>>& thread_bodies() {
    static std::deque<std::function<int32_t()>> bodies;
    return bodies;
}

int32_t run_function(void* context) {
    return (*static_cast<std::function<int32_t()>*>(context))();
}
}  // namespace

void SpineTest::SetUp() {
    // Cleared once per test, not per run, so a test that calls run() repeatedly collects the text
    // of all its boots.
    console.clear();
    thread_bodies().clear();
    yora_hal_host_backup_sram_clear();
    yora_hal_host_set_debugger_attached(false);
    // The early set-up reads the device identity from the flash's OTP area.
    static FlashModel* flash = flash_model_alloc(FlashModelConfig{});
    chip_flash_host_attach(flash);
}

void SpineTest::TearDown() {
    if(HasFailure()) std::fprintf(stderr, "--- device console ---\n%s\n--- end ---\n", spine_plain(console).c_str());
}

void SpineTest::set_debug_flag(bool on) {
    NvmData* nvm = reinterpret_cast<NvmData*>(yora_hal_host_backup_sram());
    nvm->header.magic = YORA_HAL_NVM_MAGIC;
    nvm->header.version = YORA_HAL_NVM_VERSION;
    // The whole flags word is replaced, so other flags are dropped in either case.
    nvm->flags = on ? 1U << YoraHalNvmFlagDebug : 0;
}

SimKernelEnd SpineTest::run(std::function<void()> body, SimKernelConfig config) {
    // A test that deadlocks ends on the limit instead of spinning forever.
    if(!config.time_limit_ns) config.time_limit_ns = 600ULL * 1000 * 1000 * 1000;
    sim_kernel_reset(&config);
    ConsoleModelConfig console_config{0, capture, &console};
    console_model_configure(&console_config);
    body_to_run = std::move(body);

    yora_init();
    yora_hal_init_early();
    YoraThread* init = yora_thread_alloc_ex("Init", 4096, init_body, nullptr);
    yora_thread_set_priority(init, YoraThreadPriorityInit);
    yora_thread_start(init);
    yora_run();
    return sim_kernel_end_reason();
}

void SpineTest::run_and_exit(std::function<void()> body, SimKernelConfig config) {
    SimKernelEnd end = run(std::move(body), config);
    fwrite(console.data(), 1, console.size(), stderr);
    fflush(stderr);
    // _exit skips destructors and exit handlers, so the child ends with exactly this status.
    _exit(sim_kernel_exit_status(end));
}


YoraThread* spine_thread(const char* name, std::function<int32_t()> fn, uint32_t stack) {
    // Kept until the next test: threads may be started again.
    thread_bodies().push_back(std::move(fn));
    return yora_thread_alloc_ex(name, stack, run_function, &thread_bodies().back());
}

std::string spine_plain(const std::string& console) {
    // Keeps the level and the tag: "12 \x1b[0;32m[I][Svc] \x1b[0mhook runs" becomes "I [Svc] hook
    // runs".
    static const std::regex prefix("[0-9]+ \x1b\\[0(;3[0-9])?m\\[(.)\\]\\[([^\\]]*)\\] \x1b\\[0m");
    return std::regex_replace(console, prefix, "$2 [$3] ");
}
