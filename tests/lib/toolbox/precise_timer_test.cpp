// The cycle timer on the simulated CPU, whose cycle counter follows device
// time at 160 MHz and advances with every read.
#include <gtest/gtest.h>

#include "on_device.h"
#include "precise_timer.h"
#include "yora_hal.h"

namespace {

struct Countdown {
    int calls_until_true;  // negative: never
    int calls = 0;
};

bool count_down(void* context) {
    auto* c = static_cast<Countdown*>(context);
    c->calls++;
    return c->calls_until_true >= 0 && c->calls > c->calls_until_true;
}

TEST(PreciseTimer, WaitsUntilTheConditionOrTheTimeout) {
    on_device_run([] {
        const uint32_t per_us = yora_hal_cpu_get_cycles_per_us();
        ASSERT_GT(per_us, 0u);

        Countdown at_once{0};
        EXPECT_TRUE(precise_timer_wait_for(precise_timer_create(100), count_down, &at_once));
        EXPECT_EQ(at_once.calls, 1);

        Countdown soon{5};
        EXPECT_TRUE(precise_timer_wait_for(precise_timer_create(1000), count_down, &soon));
        EXPECT_EQ(soon.calls, 6);

        Countdown never{-1};
        const uint32_t start = yora_hal_cpu_get_cycle_count();
        EXPECT_FALSE(precise_timer_wait_for(precise_timer_create(200), count_down, &never));
        EXPECT_GE(yora_hal_cpu_get_cycle_count() - start, 200 * per_us) << "gave up before the timeout";
        EXPECT_GT(never.calls, 1);

        // Holding only once the time is up is still a timeout.
        Countdown late{0};
        EXPECT_FALSE(precise_timer_wait_for(precise_timer_create(0), count_down, &late));
    });
}

TEST(PreciseTimer, ExpiryCountsAcrossTheCounterWrap) {
    on_device_run([] {
        const uint32_t now = yora_hal_cpu_get_cycle_count();
        // Started 16 cycles ago, numerically above "now" after the wrap.
        EXPECT_FALSE(precise_timer_is_expired(PreciseTimer{now + 0xFFFFFFF0u, 100000}));
        EXPECT_TRUE(precise_timer_is_expired(PreciseTimer{now + 0xFFFFFFF0u, 16}));
        const PreciseTimer t = precise_timer_create(50);
        EXPECT_FALSE(precise_timer_is_expired(t));
        while (!precise_timer_is_expired(t)) {
        }
        EXPECT_GE(yora_hal_cpu_get_cycle_count() - t.start, t.duration);
    });
}

}  // namespace
