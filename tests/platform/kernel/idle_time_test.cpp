// A device that idles in virtual time: ticks nobody waits for are counted, not
// stepped one by one, and everything that depends on ticks still happens at its
// tick — delays, timeouts, software timers, model events, the time limit.
#include <cstdio>

#include "kernel_fixture.h"

using Strings = std::vector<std::string>;
using IdleTimeTest = KernelTest;

namespace {
constexpr uint32_t kIrq = 9;
TickType_t g_origin;
TickType_t g_sleep;
StaticSemaphore_t g_sem_block;
SemaphoreHandle_t g_sem;

std::string since_origin() { return std::to_string(xTaskGetTickCount() - g_origin); }
}  // namespace

// Long sleeps, across the 32-bit tick wrap too, with a one-shot timer and a timeout
// on the way: each lands on its tick, and the skipped ticks still count as taken.
TEST_F(IdleTimeTest, LongSleepsTimersAndTimeoutsLandOnTheirTicks) {
    struct Case {
        TickType_t initial_tick;
        TickType_t sleep;
        Strings expected;
    };
    const Case cases[] = {
        {0, 60000, {"timer at 700", "slept 60000 at 60000 ms", "timed out at 60333"}},
        {0xFFFFFF00u, 1000, {"timer at 700", "slept 1000 at 1000 ms", "timed out at 1333"}},
        {0xFFFFFFFEu, 3, {"slept 3 at 3 ms", "timed out at 336"}},
        {0x7FFFFFF0u, 500, {"slept 500 at 500 ms", "timer at 700", "timed out at 833"}},
    };
    static StaticTimer_t timer_block;
    for(const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.initial_tick) + " + " + std::to_string(c.sleep));
        events().clear();
        SimKernelConfig config = sim_kernel_config_default();
        config.initial_tick = c.initial_tick;
        reset(config);
        g_origin = c.initial_tick;
        g_sleep = c.sleep;
        g_sem = xSemaphoreCreateBinaryStatic(&g_sem_block);
        TimerHandle_t timer = xTimerCreateStatic("Once", 700, pdFALSE, nullptr,
                                                 [](TimerHandle_t) { note("timer at " + since_origin()); }, &timer_block);
        xTimerStart(timer, 0);
        task("Sleeper", 5, [](void*) {
            vTaskDelay(g_sleep);
            note("slept " + since_origin() + " at " + std::to_string(sim_time_now_ns() / 1000000) + " ms");
            EXPECT_EQ(xSemaphoreTake(g_sem, 333), pdFALSE);
            note("timed out at " + since_origin());
            halt();
        });
        ASSERT_EQ(run(), SimKernelEndHalted);
        EXPECT_EQ(events(), c.expected);
        EXPECT_EQ(sim_kernel_interrupt_count(), uint64_t(c.sleep) + 333u) << "one tick interrupt per tick";
    }
}

TEST_F(IdleTimeTest, TimeLimitInsideALongSleepStopsOnItsNanosecond) {
    SimKernelConfig config = sim_kernel_config_default();
    config.time_limit_ns = 50500000123ull;
    reset(config);
    task("Sleeper", 5, [](void*) {
        vTaskDelay(100000);
        note("woke");
    });
    EXPECT_EQ(run(), SimKernelEndTimeLimit);
    EXPECT_EQ(sim_time_now_ns(), 50500000123ull);
    EXPECT_EQ(xTaskGetTickCount(), 50500u);
    EXPECT_TRUE(events().empty());
}

// A model event deep inside a long sleep runs at its own nanosecond; its interrupt
// interrupts the idle task and wakes a waiter at once.
TEST_F(IdleTimeTest, ModelEventInsideALongSleepWakesItsWaiterOnTime) {
    static TaskHandle_t in_handler;
    g_sem = xSemaphoreCreateBinaryStatic(&g_sem_block);
    sim_irq_attach(kIrq, "MODEL", [] {
        in_handler = xTaskGetCurrentTaskHandle();
        BaseType_t woken = pdFALSE;
        xSemaphoreGiveFromISR(g_sem, &woken);
        portYIELD_FROM_ISR(woken);
    });
    sim_event_schedule(12345678, [](void*) { sim_irq_raise(kIrq); }, nullptr);
    task("Sleeper", 5, [](void*) {
        vTaskDelay(60000);
        note("sleeper at " + std::to_string(xTaskGetTickCount()));
        halt();
    });
    task("Waiter", 7, [](void*) {
        xSemaphoreTake(g_sem, portMAX_DELAY);
        note("waiter at " + std::to_string(sim_time_now_ns()) + " tick " + std::to_string(xTaskGetTickCount()));
        vTaskSuspend(nullptr);
    });
    EXPECT_EQ(run(), SimKernelEndHalted) << sim_kernel_end_message();
    EXPECT_EQ(in_handler, xTaskGetIdleTaskHandle());
    ASSERT_EQ(events().size(), 2u);
    unsigned long long woke_ns = 0, tick = 0;
    ASSERT_EQ(sscanf(events()[0].c_str(), "waiter at %llu tick %llu", &woke_ns, &tick), 2) << events()[0];
    EXPECT_GE(woke_ns, 12345678u);
    EXPECT_LT(woke_ns, 12345678u + 1000u) << "the event's time plus a few kernel calls";
    EXPECT_EQ(tick, 12u);
    EXPECT_EQ(events()[1], "sleeper at 60000");
}
