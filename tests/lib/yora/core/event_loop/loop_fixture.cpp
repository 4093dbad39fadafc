/*
 * Runs a test body on a simulated kernel and brings control back to the test when the run ends.
 * run_on_loop_thread resets the kernel, creates the tasks queued by helper_task, starts the loop
 * thread and enters the scheduler, which returns once the body is done or a crash restarts the
 * device. run_balanced wraps the body in two heap readings. Callbacks write to one shared journal,
 * which the test compares after the run, so helpers must be queued before it and entries read
 * after it.
 */
#include "loop_fixture.h"

#include <cstdio>

#include "kernel.h"
#include "thread.h"

// Set by the crash report before the board restarts the device.
extern "C" const char* volatile __yora_check_message;

namespace {

uint32_t g_start_tick;

void halt() {
    sim_kernel_end(SimKernelEndHalted, "test done");
}

// The run ends right here, so the thread never reaches the reclaimer: each
// run starts on a fresh kernel and the thread object is simply left behind.
int32_t loop_thread_body(void* context) {
    (*static_cast<std::function<void()>*>(context))();
    halt();
    return 0;
}

}  // namespace

// Lives outside the simulated kernel, so the entries survive its end; SetUp clears them for each
// test.
Journal& journal() {
    static Journal entries;
    return entries;
}

void note(const std::string& entry) {
    journal().push_back(entry);
}

// Unsigned subtraction stays right across the wrap: from a start at 0xFFFFFF00, a counter of 0x5E
// gives 350.
uint32_t ticks_since_start() {
    return xTaskGetTickCount() - g_start_tick;
}

void note_at(const std::string& entry) {
    note(entry + "@" + std::to_string(ticks_since_start()));
}

// The tick count travels inside the context pointer itself, so nothing has to stay alive until the
// loop's turn.
void keep_busy_at_first_turn(YoraEventLoop* loop, uint32_t ticks) {
    yora_event_loop_pend_callback(
        loop, [](void* context) { yora_delay_tick(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context))); },
        reinterpret_cast<void*>(static_cast<uintptr_t>(ticks)));
}

SimKernelEnd LoopFixture::run_on_loop_thread(std::function<void()> body, uint32_t start_tick) {
    SimKernelConfig config = sim_kernel_config_default();
    config.clock = SimKernelClockVirtual;
    config.initial_tick = start_tick;
    config.time_limit_ns = 600ull * 1000 * 1000 * 1000;
    sim_kernel_reset(&config);
    g_start_tick = start_tick;
    // Cleared for each run, so that crash_text speaks of the last one only.
    __yora_check_message = nullptr;

    for(TaskSlot& slot : helpers_) {
        xTaskCreateStatic(
            [](void* arg) {
                static_cast<TaskSlot*>(arg)->body();
                // A FreeRTOS task function must not return, so a finished helper is parked here.
                vTaskSuspend(nullptr);
            },
            slot.name, 2048, &slot, slot.priority, slot.stack, &slot.block);
    }

    YoraThread* thread = yora_thread_alloc_ex("Loop", 8192, loop_thread_body, &body);
    yora_thread_start(thread);
    vTaskStartScheduler();

    // Only now may the slots go: they hold the stacks and control blocks the helper tasks ran on.
    helpers_.clear();
    // Tests have no console: say what a crash reported, for whoever reads the failure.
    if(crash_text()) std::fprintf(stderr, "crash report: %s\n", crash_text());
    return sim_kernel_end_reason();
}

const char* LoopFixture::crash_text() {
    return __yora_check_message;
}

SimKernelEnd LoopFixture::run_balanced(std::function<void()> body, uint32_t start_tick) {
    size_t before = 0, after = 0;
    SimKernelEnd end = run_on_loop_thread(
        [&] {
            // Read on the loop thread, so the thread's own allocation is not counted.
            before = heap_free();
            body();
            after = heap_free();
        },
        start_tick);
    EXPECT_EQ(after, before) << "system heap bytes lost by the test body";
    return end;
}

void LoopFixture::helper_task(const char* name, UBaseType_t priority, std::function<void()> body) {
    // A deque does not move its elements when it grows at the end, so earlier slots keep their
    // addresses.
    TaskSlot& slot = helpers_.emplace_back();
    slot.name = name;
    slot.priority = priority;
    slot.body = std::move(body);
}

TEST_P(EventLoopMisuseTest, StopsTheSystem) {
    static void (*body)();
    body = GetParam().body;
    EXPECT_EQ(run_on_loop_thread([] {
                  body();
                  note("survived");
              }),
              SimKernelEndRestarted);
    EXPECT_NE(crash_text(), nullptr);
    EXPECT_TRUE(journal().empty());
}
