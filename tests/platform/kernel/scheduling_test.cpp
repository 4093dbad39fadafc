#include "kernel_fixture.h"

namespace {
std::vector<std::string> g_log;
void log(const char* s) { g_log.push_back(s); }
}

using SchedulingTest = KernelTest;

TEST_F(SchedulingTest, DelayAdvancesTicksAndRunEndsWhenHalted) {
    g_log.clear();
    task("A", 5, [](void*) {
        TickType_t t0 = xTaskGetTickCount();
        vTaskDelay(10);
        EXPECT_EQ(xTaskGetTickCount() - t0, 10u);
        log("A done");
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(g_log, std::vector<std::string>{"A done"});
}

TEST_F(SchedulingTest, EveryTaskBlockedForeverEndsQuiet) {
    task("A", 5, [](void*) { vTaskSuspend(nullptr); });
    EXPECT_EQ(run(), SimKernelEndQuiet);
}
