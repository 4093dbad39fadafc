// The system's own kernel hooks (in a static library of their own) win over the
// kernel's weak defaults, the stack guard hears of every switch, and the system's
// tick handler is entered for every tick, also while the device idles.
#include <algorithm>

#include "kernel_fixture.h"
#include "system_hooks_probe.h"

uint32_t* system_hooks_probe_idle_stack();

using SystemHooksTest = KernelTest;

TEST_F(SystemHooksTest, StackGuardGetsEachIncomingStackBaseAndIdleMemoryIsTheSystems) {
    static StackType_t* worker_stack;
    system_hooks_probe_stack_bases().clear();
    TaskHandle_t h = task("Worker", 5, [](void*) {
        vTaskDelay(2);
        halt();
    });
    worker_stack = slots_.back().stack;
    EXPECT_EQ(run(), SimKernelEndHalted);
    (void)h;
    auto& bases = system_hooks_probe_stack_bases();
    ASSERT_GE(bases.size(), 3u);
    EXPECT_EQ(bases.front(), reinterpret_cast<uint32_t*>(worker_stack));
    EXPECT_NE(std::find(bases.begin(), bases.end(), system_hooks_probe_idle_stack()), bases.end());
}

TEST_F(SystemHooksTest, SystemTickHandlerSeesEveryTickOfALongIdle) {
    system_hooks_probe_ticks() = 0;
    task("Sleeper", 5, [](void*) {
        vTaskDelay(5000);
        note("woke at " + tick_str());
        halt();
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    EXPECT_EQ(events(), std::vector<std::string>{"woke at 5000"});
    EXPECT_EQ(system_hooks_probe_ticks(), 5000u);
}
