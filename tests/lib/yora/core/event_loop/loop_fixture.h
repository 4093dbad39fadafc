// Runs a test body on a YoraThread of a fresh simulated CPU in virtual time,
// and keeps a journal of what the callbacks did. Only one task runs at a time, so the journal needs no lock.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "event_loop.h"
#include "sim_kernel.h"
#include "task.h"

using Journal = std::vector<std::string>;

Journal& journal();
void note(const std::string& entry);
// Ticks since the run started (the tick counter itself may start near its wrap).
uint32_t ticks_since_start();
// `entry` with "@<ticks since start>" appended.
void note_at(const std::string& entry);

// Queues a deferred call that keeps `loop` busy for `ticks` on its first turn.
void keep_busy_at_first_turn(YoraEventLoop* loop, uint32_t ticks);

class LoopFixture : public ::testing::Test {
protected:
    void SetUp() override { journal().clear(); }

    // Runs `body` on the YoraThread "Loop" until it returns; the tick counter
    // starts at `start_tick`. Returns why the run ended: Halted when the body
    // returned, Restarted after a crash report (see crash_text), Quiet when
    // every task slept for good.
    SimKernelEnd run_on_loop_thread(std::function<void()> body, uint32_t start_tick = 0);

    // The text of the crash report of the last run, or null when it did not crash.
    static const char* crash_text();

    // The same, and the body must leave the system heap as it found it.
    SimKernelEnd run_balanced(std::function<void()> body, uint32_t start_tick = 0);

    // A plain kernel task for the "other thread" of a test, created when the
    // next run starts. It may return; it is then suspended.
    void helper_task(const char* name, UBaseType_t priority, std::function<void()> body);

    // Free bytes of the system heap: equal before and after means nothing leaked.
    static size_t heap_free() { return xPortGetFreeHeapSize(); }

private:
    struct TaskSlot {
        const char* name;
        UBaseType_t priority;
        std::function<void()> body;
        StaticTask_t block;
        StackType_t stack[2048];
    };
    std::deque<TaskSlot> helpers_;
};

// A named piece of test code, for tables of cases.
struct NamedCase {
    const char* name;
    void (*body)();
};

inline std::string case_name(const ::testing::TestParamInfo<NamedCase>& info) {
    return info.param.name;
}

// Misuse: each case's body runs on the loop thread and must stop the system
// before it returns. Instantiate with a table of NamedCase.
class EventLoopMisuseTest : public LoopFixture, public ::testing::WithParamInterface<NamedCase> {};
