// Timers on the simulated CPU at the edge of a tick: what only the host port's
// device time can set up. The kernel objects' own cases are in the conformance
// suite both ports run (tests/qemu/kernel/).
#include "kernel_fixture.h"

using Strings = std::vector<std::string>;
using SyncTest = KernelTest;

// A timer's callback may use up its tick to just short of the next edge; a timer
// due at that next tick still fires at it, however little of the tick was left.
TEST_F(SyncTest, TimerDueAtTheNextTickFiresAtItAfterALongCallback) {
    static SimTimeNs left_of_tick;
    for(SimTimeNs left : {SimTimeNs(1), SimTimeNs(50), SimTimeNs(120), SimTimeNs(150), SimTimeNs(199),
                          SimTimeNs(350), SimTimeNs(500000)}) {
        SCOPED_TRACE(left);
        left_of_tick = left;
        events().clear();
        reset(sim_kernel_config_default());
        static StaticTimer_t ab, bb;
        TimerHandle_t a = xTimerCreateStatic("A", 5, pdFALSE, nullptr,
                                             [](TimerHandle_t) {
                                                 note("A " + tick_str());
                                                 SimTimeNs now = sim_time_now_ns();
                                                 SimTimeNs edge = (now / 1000000 + 1) * 1000000;
                                                 if(edge - now > left_of_tick) sim_time_spend_ns(edge - now - left_of_tick);
                                             },
                                             &ab);
        TimerHandle_t b = xTimerCreateStatic("B", 6, pdFALSE, nullptr,
                                             [](TimerHandle_t) { note("B " + tick_str()); }, &bb);
        xTimerStart(a, 0);
        xTimerStart(b, 0);
        task("Main", 5, [](void*) {
            vTaskDelay(20);
            halt();
        });
        EXPECT_EQ(run(), SimKernelEndHalted);
        EXPECT_EQ(events(), (Strings{"A 5", "B 6"}));
    }
}
