/*
 * Runs the fuzzing loop inside the simulated kernel, on a thread of its own. The arguments,
 * callback and status pass through globals, set before the scheduler starts and read after it
 * returns.
 */
#include "fuzz_device_run.h"

#include "fuzz_scratch_file.h"
#include "sim_kernel.h"
#include "task.h"
#include "yora_core.h"
#include "yora_hal_bus.h"

extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const uint8_t* data, size_t size));

namespace {

int g_argc = 0;
char** g_argv = nullptr;
int g_status = 0;
int (*g_one_input)(const uint8_t* data, size_t size) = nullptr;

int32_t fuzzer_thread(void*) {
    fuzz_init_runtime();
    // As after the board's early set-up: every APB peripheral waits in reset
    // for the driver that gates it on.
    yora_hal_bus_init_early();
    yora_record_init();
    yora_record_create(RECORD_STORAGE, fuzz_storage());
    g_status = LLVMFuzzerRunDriver(&g_argc, &g_argv, g_one_input);
    // Ending the kernel is what lets vTaskStartScheduler return to the caller, so the status must
    // be stored before this.
    sim_kernel_end(SimKernelEndHalted, "fuzzing done");
    return 0;
}

}  // namespace

int fuzz_run_on_device(int argc, char** argv, int (*one_input)(const uint8_t* data, size_t size)) {
    g_argc = argc;
    g_argv = argv;
    g_one_input = one_input;
    sim_kernel_reset(nullptr);
    YoraThread* thread = yora_thread_alloc_ex("Fuzzer", 16384, fuzzer_thread, nullptr);
    yora_thread_start(thread);
    vTaskStartScheduler();
    return g_status;
}
