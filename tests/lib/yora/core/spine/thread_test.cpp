/*
 * Covers a thread's life from start to reclaim, the appid it takes from its creator, thread flags,
 * delays, and misuse that must bring the device down. Bodies run on the simulated device and leave
 * their findings in captured locals; the table-driven flag and priority tests boot anew for each
 * row. An ending thread reports its last state from "Init", the reclaimer, so the tests join a
 * thread before they read its return code, start it again or free it. The misuse cases run in
 * child processes, where the exit status and the copied console are the result.
 */
#include <string>
#include <utility>
#include <vector>

#include "spine_fixture.h"
#include "task.h"

namespace {

struct StateSeen {
    YoraThreadState state;
    std::string on;   // the task the callback ran on
};

// A null handle makes pcTaskGetName name the calling task, so this records where the callback ran,
// not which thread it reports on.
void record_state(YoraThread*, YoraThreadState state, void* context) {
    const char* name = pcTaskGetName(nullptr);
    static_cast<std::vector<StateSeen>*>(context)->push_back({state, name ? name : ""});
}

}  // namespace

TEST_F(SpineTest, ThreadRestartedAfterJoinReportsEveryStateEachTimeOnTheRightThread) {
    std::vector<StateSeen> seen;
    int runs = 0;
    std::vector<int32_t> codes;
    run([&] {
        // The code differs per run, 10 and then 20, so a stale value from the first run would be
        // noticed.
        YoraThread* t = spine_thread("Worker", [&] { return int32_t(++runs * 10); });
        yora_thread_set_state_callback(t, record_state);
        yora_thread_set_state_context(t, &seen);
        for(int i = 0; i < 2; i++) {
            yora_thread_start(t);
            yora_thread_join(t);
            codes.push_back(yora_thread_get_return_code(t));
        }
        yora_thread_free(t);
    });
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(codes, (std::vector<int32_t>{10, 20}));
    // Two runs with four states each; below, i % 4 maps entry 5, for example, to Running in the
    // second run.
    ASSERT_EQ(seen.size(), 8u);
    // Starting is reported by whoever calls start, Running and Stopping by the thread itself, and
    // Stopped by the reclaimer once the thread has ended.
    const StateSeen expected[] = {{YoraThreadStateStarting, "Test"},
                                  {YoraThreadStateRunning, "Worker"},
                                  {YoraThreadStateStopping, "Worker"},
                                  {YoraThreadStateStopped, "Init"}};
    for(size_t i = 0; i < seen.size(); i++) {
        EXPECT_EQ(seen[i].state, expected[i % 4].state) << i;
        EXPECT_EQ(seen[i].on, expected[i % 4].on) << i;
    }
}

// Below, level with and above the reclaimer's priority the thread ends in a
// different order against it (deleted while still ready, after suspending
// itself); each way the four states come in order, twice.
TEST_F(SpineTest, ThreadsOnEitherSideOfTheReclaimersPriorityEndAndRestartCleanly) {
    // The reclaimer runs at Highest, so the first two values lie below it, the third is level with
    // it and Isr is above.
    const YoraThreadPriority priorities[] = {YoraThreadPriorityInit, YoraThreadPriorityNormal,
                                             YoraThreadPriorityHighest, YoraThreadPriorityIsr};
    for(YoraThreadPriority priority : priorities) {
        SCOPED_TRACE(priority);
        std::vector<StateSeen> seen;
        int runs = 0;
        run([&] {
            YoraThread* t = spine_thread("Worker", [&] { return int32_t(++runs); });
            yora_thread_set_priority(t, priority);
            yora_thread_set_state_callback(t, record_state);
            yora_thread_set_state_context(t, &seen);
            for(int i = 0; i < 2; i++) {
                yora_thread_start(t);
                yora_thread_join(t);
                EXPECT_EQ(yora_thread_get_return_code(t), i + 1);
            }
            yora_thread_free(t);
        });
        std::vector<YoraThreadState> states;
        for(const StateSeen& s : seen) states.push_back(s.state);
        const std::vector<YoraThreadState> once = {YoraThreadStateStarting, YoraThreadStateRunning,
                                                   YoraThreadStateStopping, YoraThreadStateStopped};
        std::vector<YoraThreadState> twice = once;
        twice.insert(twice.end(), once.begin(), once.end());
        EXPECT_EQ(states, twice);
        ASSERT_EQ(seen.size(), 8u);
        // Entries 3 and 7 are the Stopped reports of the first and second run.
        EXPECT_EQ(seen[3].on, "Init");
        EXPECT_EQ(seen[7].on, "Init");
    }
}

TEST_F(SpineTest, MoreThreadsEndingAtOnceThanTheReclaimQueueHoldsAllReachStopped) {
    constexpr int kThreads = 12;
    int stopped = 0;
    int32_t sum = 0;
    run([&] {
        std::vector<YoraThread*> threads;
        for(int i = 0; i < kThreads; i++) {
            YoraThread* t = spine_thread("Burst", [i] { return int32_t(i); });
            // Above the reclaimer, so all of them end before it runs.
            yora_thread_set_priority(t, YoraThreadPriorityIsr);
            threads.push_back(t);
        }
        // Holds off switching until all twelve are ready. Without it each start would hand over to
        // the new thread at once, and the reclaimer could empty the queue between two ends, so the
        // queue would not fill.
        YORA_CRITICAL_ENTER();
        for(YoraThread* t : threads) yora_thread_start(t);
        YORA_CRITICAL_EXIT();
        for(YoraThread* t : threads) {
            yora_thread_join(t);
            stopped++;
            sum += yora_thread_get_return_code(t);
            yora_thread_free(t);
        }
    });
    EXPECT_EQ(stopped, kThreads);
    // The codes are 0 to 11, which add up to 66, or 12 * 11 / 2; a lost or doubled code would
    // change the sum.
    EXPECT_EQ(sum, kThreads * (kThreads - 1) / 2);
}

TEST_F(SpineTest, AppidComesFromTheCreator) {
    std::string init, inherited, orphan, idle, null_id;
    run([&] {
        init = yora_thread_get_appid(yora_thread_get_current_id());
        YoraThread* parent = spine_thread("Parent", [&] {
            // Created while "Parent" is running, so the child takes its appid from "Parent" and
            // not from "Test".
            YoraThread* child = spine_thread("Child", [&] {
                inherited = yora_thread_get_appid(yora_thread_get_current_id());
                return 0;
            });
            yora_thread_start(child);
            yora_thread_join(child);
            yora_thread_free(child);
            return 0;
        });
        // Set before the start, so the id is in place when the parent creates its child.
        yora_thread_set_appid(parent, "storage");
        yora_thread_start(parent);
        yora_thread_join(parent);
        yora_thread_free(parent);
        // The idle task was not created by a thread of the core; it gets the same "system" answer
        // as a null id.
        idle = yora_thread_get_appid(xTaskGetIdleTaskHandle());
        null_id = yora_thread_get_appid(nullptr);
    });
    // "Test" was made by "Init", which main made before the scheduler started.
    EXPECT_EQ(init, "driver");
    EXPECT_EQ(inherited, "storage");
    EXPECT_EQ(idle, "system");
    EXPECT_EQ(null_id, "system");
}

namespace {

struct FlagsCase {
    const char* what;
    uint32_t wait_flags;
    uint32_t options;
    uint32_t timeout;
    // Offsets count from the helper's start and must not decrease, as the helper sleeps for the
    // unsigned difference between neighbours.
    std::vector<std::pair<uint32_t, uint32_t>> sets;   // (tick offset, flags) from a helper
    uint32_t expected;
    uint32_t expected_ticks;                            // ticks the wait took
    uint32_t left_after;   // what a later zero-timeout wait for any bit finds (ErrorResource: nothing)
};

// In "all woken twice" 0x1 arrives at tick 10 and is not enough; 0x2 at tick 20 completes the
// wait, which returns 0x3 after 20 ticks. In "other bits stay" 0x5 arrives for a wait on 0x1: the
// result shows both bits, but just the one asked for is cleared, so 0x4 is left.
const FlagsCase kFlagsCases[] = {
    {"all woken twice", 0x3, YoraFlagWaitAll, 100, {{10, 0x1}, {20, 0x2}}, 0x3, 20, YoraFlagErrorResource},
    {"any woken once", 0x3, YoraFlagWaitAny, 100, {{10, 0x2}}, 0x2, 10, YoraFlagErrorResource},
    {"no clear keeps the bits", 0x1, YoraFlagWaitAny | YoraFlagNoClear, 100, {{5, 0x1}}, 0x1, 5, 0x1},
    {"other bits stay", 0x1, YoraFlagWaitAny, 100, {{5, 0x5}}, 0x5, 5, 0x4},
    {"timeout 0 and nothing set", 0x1, YoraFlagWaitAny, 0, {}, YoraFlagErrorResource, 0, YoraFlagErrorResource},
    {"timeout runs out", 0x1, YoraFlagWaitAny, 100, {}, YoraFlagErrorTimeout, 100, YoraFlagErrorResource},
    // A wait that is not satisfied takes nothing: what did arrive is there for the next one.
    {"all but only half came", 0x3, YoraFlagWaitAll, 5, {{1, 0x1}}, YoraFlagErrorTimeout, 5, 0x1},
    {"bit 31 asked", 0x80000001, YoraFlagWaitAny, 100, {}, YoraFlagErrorParameter, 0, YoraFlagErrorResource},
};

}  // namespace

TEST_F(SpineTest, ThreadFlagsWait) {
    for(const FlagsCase& c : kFlagsCases) {
        SCOPED_TRACE(c.what);
        uint32_t result = 0, took = 0, left = 0;
        run([&] {
            // Taken here because inside the helper the current id would be the helper's own.
            YoraThreadId self = yora_thread_get_current_id();
            YoraThread* helper = spine_thread("Setter", [&] {
                uint32_t at = 0;
                for(auto [tick, flags] : c.sets) {
                    // For sets at 10 and 20 this sleeps 10 ticks twice, not 10 and then 20.
                    yora_delay_tick(tick - at);
                    at = tick;
                    yora_thread_flags_set(self, flags);
                }
                return 0;
            });
            yora_thread_start(helper);
            uint32_t start = yora_get_tick();
            result = yora_thread_flags_wait(c.wait_flags, c.options, c.timeout);
            took = yora_get_tick() - start;
            // A peek at what is left: zero timeout so it cannot block, NoClear so it takes
            // nothing, and a mask of all bits but 31, which a wait refuses.
            left = yora_thread_flags_wait(0x7FFFFFFF, YoraFlagWaitAny | YoraFlagNoClear, 0);
            yora_thread_join(helper);
            yora_thread_free(helper);
        });
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(took, c.expected_ticks);
        EXPECT_EQ(left, c.left_after);
    }
}

// A set hands the CPU to a higher-priority waiter once: the waiter takes its
// flags, blocks again, and nothing the setter does afterwards wakes it for nothing.
TEST_F(SpineTest, ThreadFlagsSetWakesAWaiterOnce) {
    uint64_t switches = 0;
    uint32_t second_wait = 0;
    run([&] {
        YoraThread* waiter = spine_thread("Waiter", [&] {
            yora_thread_flags_wait(0x1, YoraFlagWaitAny, YoraWaitForever);
            // Nobody sets 0x2, so anything but a timeout here would mean the waiter was woken
            // without cause.
            second_wait = yora_thread_flags_wait(0x2, YoraFlagWaitAny, 20);
            return 0;
        });
        yora_thread_set_priority(waiter, YoraThreadPriorityHigh);
        yora_thread_start(waiter);
        // Waiter has the higher priority, so it has already run up to its first wait; the count
        // starts with it blocked and leaves out the switches of its start.
        uint64_t before = sim_kernel_switch_count();
        yora_thread_flags_set(yora_thread_get_id(waiter), 0x1);
        switches = sim_kernel_switch_count() - before;
        yora_thread_join(waiter);
        yora_thread_free(waiter);
    });
    EXPECT_EQ(switches, 2u) << "to the waiter and back, nothing more";
    EXPECT_EQ(second_wait, YoraFlagErrorTimeout);
}

TEST_F(SpineTest, ThreadFlagsSetRefusesNullAndBit31) {
    uint32_t null_id = 0, bit31 = 0;
    run([&] {
        null_id = yora_thread_flags_set(nullptr, 1);
        bit31 = yora_thread_flags_set(yora_thread_get_current_id(), 0x80000000);
    });
    EXPECT_EQ(null_id, YoraFlagErrorParameter);
    EXPECT_EQ(bit31, YoraFlagErrorParameter);
}

TEST_F(SpineTest, DelayMsSleepsOneTickMoreAndSpinsInAnInterrupt) {
    // The tick under way is already partly used, so a non-zero delay takes one more: 5 ms takes 6
    // ticks. Zero returns without sleeping.
    struct { uint32_t ms, ticks; } cases[] = {{0, 0}, {1, 2}, {5, 6}, {100, 101}};
    std::vector<uint32_t> took;
    SimTimeNs isr_spin = 0;
    uint32_t isr_ticks = 99;
    run([&] {
        for(auto c : cases) {
            uint32_t start = yora_get_tick();
            yora_delay_ms(c.ms);
            took.push_back(yora_get_tick() - start);
        }
        // The handler captures nothing, so it reaches this test's locals through static pointers,
        // which are set before it is attached.
        static SimTimeNs* spin;
        static uint32_t* ticks;
        spin = &isr_spin;
        ticks = &isr_ticks;
        sim_irq_attach(61, "USART1", [] {
            SimTimeNs t0 = sim_time_now_ns();
            uint32_t k0 = yora_get_tick();
            yora_delay_ms(3);
            *spin = sim_time_now_ns() - t0;
            *ticks = yora_get_tick() - k0;
        });
        sim_irq_raise(61);
        yora_delay_ms(10);
    });
    for(size_t i = 0; i < took.size(); i++) EXPECT_EQ(took[i], cases[i].ticks) << cases[i].ms;
    // 3 ms is 3000000 ns; the upper bound leaves 0.1 ms for the handler's own overhead.
    EXPECT_GE(isr_spin, 3000000u);
    EXPECT_LT(isr_spin, 3100000u);
    EXPECT_EQ(isr_ticks, 0u);   // ticks are held off while the handler spins
}

namespace {

struct MisuseCase {
    const char* what;
    void (*misuse)(YoraThread* stopped_thread);
};

// Waits for ever so that a started "Victim" cannot finish; otherwise the "while running" cases
// might meet a stopped thread, for which those calls are allowed.
int32_t park(void*) {
    yora_delay_tick(YoraWaitForever);
    return 0;
}

// The values break one rule at a time: 1026 leaves a remainder of 2 when divided by 4, 0x40000 is
// a multiple of 4 and fails just on size, and 32 is the first priority past 31.
const MisuseCase kMisuse[] = {
    {"stack size 0", [](YoraThread* t) { yora_thread_set_stack_size(t, 0); }},
    {"stack size not a multiple of 4", [](YoraThread* t) { yora_thread_set_stack_size(t, 1026); }},
    {"stack size above the limit", [](YoraThread* t) { yora_thread_set_stack_size(t, 0x40000); }},
    {"priority above 31", [](YoraThread* t) { yora_thread_set_priority(t, YoraThreadPriority(32)); }},
    {"start without a callback", [](YoraThread* t) { yora_thread_set_callback(t, nullptr); yora_thread_start(t); }},
    {"free while running", [](YoraThread* t) { yora_thread_start(t); yora_thread_free(t); }},
    {"configure while running", [](YoraThread* t) { yora_thread_start(t); yora_thread_set_name(t, "x"); }},
    {"return code while running", [](YoraThread* t) { yora_thread_start(t); yora_thread_get_return_code(t); }},
    {"join itself", [](YoraThread*) { yora_thread_join(yora_thread_get_current()); }},
    {"free a null thread", [](YoraThread*) { yora_thread_free(nullptr); }},
};

}  // namespace

TEST_F(SpineTest, ThreadMisuseIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for(const MisuseCase& c : kMisuse) {
        SCOPED_TRACE(c.what);
        // Each case gets its own child process and an unstarted thread. The pattern asks for
        // [Test], as the check must fail in the thread that makes the wrong call and not in
        // "Victim".
        EXPECT_EXIT(run_and_exit([&] { c.misuse(yora_thread_alloc_ex("Victim", 1024, park, nullptr)); }),
                    testing::ExitedWithCode(sim_kernel_exit_status(SimKernelEndRestarted)),
                    "\\[CRASH\\]\\[Test\\] yora_check failed");
    }
}

TEST_F(SpineTest, ServiceThreadThatReturnsCrashes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_and_exit([] {
                    // The body returns at once and nobody joins it; the crash line carries the
                    // service's own name because it is raised on that thread.
                    yora_thread_start(yora_thread_alloc_service("Svc", 2048, [](void*) { return int32_t(0); }, nullptr));
                }),
                testing::ExitedWithCode(sim_kernel_exit_status(SimKernelEndRestarted)),
                "\\[CRASH\\]\\[Svc\\] Service threads MUST NOT return");
}
