/*
 * Each test gets a reset kernel with a virtual clock, then thread() queues up static tasks and
 * run() starts them until done() or a crash ends the run. The journal is one static list, emptied
 * by SetUp, so bodies without captures can write to it. expect_fatal_call repeats SetUp itself,
 * which allows several crashes in one test.
 */
#include "sync_fixture.h"

#include "console_capture.h"
#include "log.h"

void SyncTest::SetUp() {
    journal().clear();
    SimKernelConfig config = sim_kernel_config_default();
    config.clock = SimKernelClockVirtual;
    config.time_limit_ns = 60ull * 1000 * 1000 * 1000;
    sim_kernel_reset(&config);
    yora_log_init();
    model_irq_attach();
    // The console handler needs the scheduler; the heap is measured once the
    // kernel's own tasks have their memory, which stays for the run.
    thread("Console", configMAX_PRIORITIES - 1, [this] {
        console_capture_attach();
        heap_free_at_start_ = xPortGetFreeHeapSize();
    });
}

void SyncTest::TearDown() {
    if(check_heap_) {
        EXPECT_EQ(xPortGetFreeHeapSize(), heap_free_at_start_) << "the test left system heap blocks behind";
    }
}

TaskHandle_t SyncTest::thread(const char* name, UBaseType_t priority, std::function<void()> body) {
    // The kernel keeps pointers to the stack and control block, and the task to its slot. A deque
    // does not move existing elements when it grows at the end.
    TaskSlot& slot = slots_.emplace_back();
    slot.body = std::move(body);
    return xTaskCreateStatic(
        [](void* arg) {
            static_cast<TaskSlot*>(arg)->body();
            vTaskSuspend(nullptr);
        },
        name, 2048, &slot, priority, slot.stack, &slot.block);
}

SimKernelEnd SyncTest::run() {
    vTaskStartScheduler();
    return sim_kernel_end_reason();
}

void SyncTest::done() {
    sim_kernel_end(SimKernelEndHalted, "test done");
}

void SyncTest::expect_fatal(SimKernelEnd end, const char* text) {
    check_heap_ = false;
    const char* message = sim_kernel_end_message();
    EXPECT_NE(std::string(message ? message : ""), "test done") << "a fatal check did not stop the system";
    EXPECT_NE(end, SimKernelEndQuiet);
    EXPECT_NE(end, SimKernelEndNone);
    const std::string& console = console_captured();
    EXPECT_NE(console.find("[CRASH]"), std::string::npos) << console;
    EXPECT_NE(console.find(text), std::string::npos) << console;
}

void SyncTest::expect_fatal_call(const char* what, std::function<void()> call, const char* text) {
    SCOPED_TRACE(what);
    SetUp();
    thread("T", 5, [call] {
        call();
        done();
    });
    expect_fatal(run(), text);
}

void SyncTest::note(const std::string& entry) {
    journal().push_back(entry);
}

Journal& SyncTest::journal() {
    static Journal entries;
    return entries;
}

uint32_t SyncTest::ticks() {
    // The counter starts at the configured initial tick; unsigned subtraction stays right if it
    // wraps.
    return xTaskGetTickCount() - sim_kernel_config_default().initial_tick;
}
