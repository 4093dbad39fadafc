// A device that idles in virtual time: ticks nobody waits for are counted, not
// stepped one by one, and everything that depends on ticks still happens at its
// tick — delays, timeouts, software timers, model events, the time limit.
#include <cstdio>

#include "chip_core.h"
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

// Interrupts that wake nobody never switch, busy or idle, and a task's own wait for
// interrupt still wakes at every tick.
TEST_F(IdleTimeTest, InterruptsThatWakeNobodyDoNotSwitchAndTaskWaitsSeeEveryTick) {
    static uint64_t handled;
    static uint64_t switches_busy, switches_idle;
    handled = 0;
    sim_irq_attach(kIrq, "QUIET", [] { handled++; });
    struct Pulse {
        static void fire(void*) {
            sim_irq_raise(kIrq);
            sim_event_schedule(sim_time_now_ns() + 100000, fire, nullptr);
        }
    };
    sim_event_schedule(100000, Pulse::fire, nullptr);
    task("A", 5, [](void*) {
        vTaskDelay(1);   // the timer task has had its first turn
        uint64_t before = sim_kernel_switch_count();
        sim_time_spend_ns(10000000);   // busy through 100 interrupts and 10 ticks
        switches_busy = sim_kernel_switch_count() - before;
        before = sim_kernel_switch_count();
        vTaskDelay(10);                // idle through as many
        switches_idle = sim_kernel_switch_count() - before;
        TickType_t t0 = xTaskGetTickCount();
        int wakes = 0;
        while(xTaskGetTickCount() - t0 < 3) {
            chip_core_wait_for_interrupt();
            wakes++;
        }
        note("tick +" + std::to_string(xTaskGetTickCount() - t0) + " after " + std::to_string(wakes) + " waits");
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_GE(handled, 200u);
    EXPECT_EQ(switches_busy, 0u);
    EXPECT_EQ(switches_idle, 2u) << "to the idle task and back, nothing between";
    EXPECT_EQ(events(), Strings{"tick +3 after 30 waits"}) << "woken by each tick and each 100 us pulse";
}
