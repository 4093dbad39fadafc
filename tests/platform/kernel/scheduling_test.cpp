// The host port's own side of scheduling: how a run ends, device time against
// the wall clock, the tick's wrap from a configured start, the cycle counter,
// reset and assertions, a repeatable trace. Who runs when is in the
// conformance suite both ports run (tests/qemu/kernel/).
#include <chrono>

#include "chip_core.h"
#include "kernel_fixture.h"

using Strings = std::vector<std::string>;
using SchedulingTest = KernelTest;

// The task measures its own sleep as a difference of tick counts, so the expected 10 does not
// depend on the tick the kernel starts from.
TEST_F(SchedulingTest, DelayAdvancesTicksAndRunEndsWhenHalted) {
    task("A", 5, [](void*) {
        TickType_t t0 = xTaskGetTickCount();
        vTaskDelay(10);
        note("slept " + std::to_string(xTaskGetTickCount() - t0));
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_STREQ(sim_kernel_end_message(), "test done");
    EXPECT_EQ(events(), Strings{"slept 10"});
}

TEST_F(SchedulingTest, EveryTaskBlockedForeverEndsQuiet) {
    // A null handle suspends the calling task itself. No delay or timer is left to wake it, so the
    // run ends instead of idling on.
    task("A", 5, [](void*) { vTaskSuspend(nullptr); });
    EXPECT_EQ(run(), SimKernelEndQuiet);
}

TEST_F(SchedulingTest, DeviceTimeLimitEndsTheRun) {
    SimKernelConfig c = sim_kernel_config_default();
    // 50 ms of device time. The task wakes at ticks 7, 14 and so on up to 49, then would wake at
    // 56, so the limit falls inside a sleep and the run has to stop at exactly that time, not at
    // the next wake.
    c.time_limit_ns = 50000000;
    reset(c);
    task("A", 5, [](void*) {
        for(;;) vTaskDelay(7);
    });
    EXPECT_EQ(run(), SimKernelEndTimeLimit);
    EXPECT_EQ(sim_time_now_ns(), 50000000u);
}

TEST_F(SchedulingTest, TickCountWrapsWithoutLosingDelaysOrTimers) {
    SimKernelConfig c = sim_kernel_config_default();
    // 16 ticks before the 32-bit count wraps to 0. A timer of 20 ticks therefore fires at 20 - 16
    // = 4, and a delay of 32 ends at 32 - 16 = 16.
    c.initial_tick = 0xFFFFFFF0u;
    reset(c);
    static StaticTimer_t tb;
    TimerHandle_t t = xTimerCreateStatic("wrap", 20, pdFALSE, nullptr, [](TimerHandle_t) { note("timer " + tick_str()); },
                                         &tb);
    // The scheduler is not running yet, so the start command waits in the timer queue. The expiry
    // still counts from the tick of this call.
    xTimerStart(t, 0);
    task("A", 5, [](void*) {
        note("start " + tick_str());
        vTaskDelay(32);
        note("woke " + tick_str());
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(), (Strings{"start 4294967280", "timer 4", "woke 16"}));
}

TEST_F(SchedulingTest, SixtySecondsOfVirtualSleepTakeLittleWallTime) {
    auto wall0 = std::chrono::steady_clock::now();
    task("Sleeper", 5, [](void*) {
        vTaskDelay(60000);
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    EXPECT_GE(sim_time_now_ns(), 60000000000ull);
    // The bound leaves room for a slow host, yet stays far below the 60 seconds a paced run would
    // need.
    EXPECT_LT(wall, 10.0) << "virtual time must not be paced to the wall clock";
}

TEST_F(SchedulingTest, RealTimeIsPacedToTheWallClock) {
    SimKernelConfig c = sim_kernel_config_default();
    c.clock = SimKernelClockReal;
    reset(c);
    auto wall0 = std::chrono::steady_clock::now();
    task("Sleeper", 5, [](void*) {
        vTaskDelay(50);
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    // 50 ticks are 50 ms, less 5 ms of tolerance. There is no upper bound, because a loaded host
    // may run late.
    EXPECT_GE(wall, 0.045);
}

// A busy wait on the cycle counter spends device time instead of hanging.
TEST_F(SchedulingTest, CycleCounterSpinAdvancesDeviceTime) {
    task("Spinner", 5, [](void*) {
        EXPECT_EQ(chip_core_clock_hz(), 160000000u);
        chip_core_cycle_counter_start();
        SimTimeNs t0 = sim_time_now_ns();
        uint32_t c0 = chip_core_cycle_count();
        // 160000 cycles at 160 MHz are 1 ms. The unsigned difference stays right if the counter
        // wraps during the wait. The loop body is empty, so reading the counter is what has to
        // move device time forward.
        while(chip_core_cycle_count() - c0 < 160000u) {
        }
        SimTimeNs spent = sim_time_now_ns() - t0;
        EXPECT_GE(spent, 1000000u);
        // The wait may overshoot by less than 1000 ns, which is 160 cycles.
        EXPECT_LT(spent, 1001000u);
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
}

TEST_F(SchedulingTest, HighWaterMarkReflectsStackUseAndSmallDeclaredStacksRun) {
    // Static, because lambdas without captures can use them and still convert to plain task
    // functions.
    static UBaseType_t light, heavy;
    task("Light", 6, [](void*) {
        light = uxTaskGetStackHighWaterMark(nullptr);
        vTaskSuspend(nullptr);
    }, nullptr, 256);
    task("Heavy", 5, [](void*) {
        // Volatile keeps the compiler from dropping the writes, which must really touch the stack.
        volatile char big[600];
        for(size_t i = 0; i < sizeof big; i++) big[i] = char(i);
        char text[200];
        snprintf(text, sizeof text, "%s %d %f", "formatting on a 1024-byte task", 42, 3.5);
        heavy = uxTaskGetStackHighWaterMark(nullptr);
        vTaskSuspend(nullptr);
    }, nullptr, 256);
    EXPECT_EQ(run(), SimKernelEndQuiet);
    EXPECT_LE(light, 256u);
    EXPECT_GT(light, heavy);
    // The mark is the least free stack seen so far, in words. In integer arithmetic 600 / 4 / 4 is
    // 37, so Heavy must have fewer than 219 of its 256 words left.
    EXPECT_LT(heavy, 256u - 600u / 4u / 4u);
}

TEST_F(SchedulingTest, SystemResetEndsTheRunAsRestarted) {
    task("A", 5, [](void*) {
        vTaskDelay(3);
        chip_core_system_reset();
    });
    EXPECT_EQ(run(), SimKernelEndRestarted);
    EXPECT_EQ(sim_kernel_exit_status(SimKernelEndRestarted), 0);
    // A quiet end and a crash must be told apart by exit status alone.
    EXPECT_NE(sim_kernel_exit_status(SimKernelEndQuiet), sim_kernel_exit_status(SimKernelEndCrashed));
}

TEST_F(SchedulingTest, FailedKernelAssertionCrashes) {
    // Capturing has to begin before the run, since the assertion prints its text while the task
    // executes.
    testing::internal::CaptureStderr();
    task("A", 5, [](void*) { vQueueDelete(nullptr); });
    EXPECT_EQ(run(), SimKernelEndCrashed);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("FreeRTOS Assert"), std::string::npos);
    EXPECT_STREQ(sim_kernel_end_message(), "FreeRTOS Assert");
}

namespace {
// Sets up two equal-priority producers, one interrupt and a higher-priority consumer on a shared
// queue, but does not start the scheduler. The kernel objects, stacks and queue storage are static
// because the run happens after this function has returned.
void determinism_scenario() {
    static StaticQueue_t qb;
    static uint8_t qs[4 * sizeof(int)];
    static QueueHandle_t q;
    q = xQueueGenericCreateStatic(4, sizeof(int), qs, &qb, queueQUEUE_TYPE_BASE);
    sim_irq_attach(3, "TestIrq", [] {
        int v = 100;
        BaseType_t w = pdFALSE;
        xQueueSendFromISR(q, &v, &w);
        portYIELD_FROM_ISR(w);
    });
    // 2.5 ms lies midway between ticks 2 and 3, so the interrupt does not coincide with a tick.
    sim_event_schedule(2500000, [](void*) { sim_irq_raise(3); }, nullptr);
    auto producer = [](void* arg) {
        for(int i = 0; i < 5; i++) {
            // P1 sends 10 to 14 and P2 sends 20 to 24, so a logged value shows its sender; the
            // interrupt sends 100.
            int v = int(intptr_t(arg)) + i;
            xQueueSend(q, &v, portMAX_DELAY);
            vTaskDelay(1 + i % 2);
        }
        vTaskSuspend(nullptr);
    };
    KernelTest* unused = nullptr;
    (void)unused;
    static StaticTask_t b1, b2, b3;
    static StackType_t s1[256], s2[256], s3[256];
    xTaskCreateStatic(producer, "P1", 256, (void*)10, 5, s1, &b1);
    xTaskCreateStatic(producer, "P2", 256, (void*)20, 5, s2, &b2);
    xTaskCreateStatic(
        [](void*) {
            int v;
            while(xQueueReceive(q, &v, 20) == pdTRUE) note(std::to_string(v) + "@" + tick_str());
            // Reached when 20 ticks pass without an item. The producers sleep 1 or 2 ticks between
            // sends, so this happens after the last item.
            halt();
        },
        "Consumer", 256, nullptr, 7, s3, &b3);
}
}  // namespace

TEST_F(SchedulingTest, SameScenarioGivesTheSameTraceTwice) {
    // Must be set before reset(), which installs the trace callback. The reset in SetUp() ran
    // without it.
    record_trace_ = true;
    std::vector<std::string> traces[2], logs[2];
    for(int round = 0; round < 2; round++) {
        trace_.clear();
        events().clear();
        reset(sim_kernel_config_default());
        determinism_scenario();
        EXPECT_EQ(run(), SimKernelEndHalted);
        traces[round] = trace_;
        logs[round] = events();
    }
    // Keeps two empty traces from passing as equal.
    EXPECT_GT(traces[0].size(), 10u);
    EXPECT_EQ(traces[0], traces[1]);
    EXPECT_EQ(logs[0], logs[1]);
    // Five items from each producer and one from the interrupt.
    EXPECT_EQ(logs[0].size(), 11u);
}

