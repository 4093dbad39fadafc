// Runs test bodies as kernel tasks on a fresh simulated CPU in virtual time,
// with the model interrupt line of model_irq.h attached, and a journal of what happened in order. Only one task (or handler)
// runs at a time, so the journal needs no lock.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "model_irq.h"
#include "sim_device.h"
#include "sim_kernel.h"
#include "task.h"

using Journal = std::vector<std::string>;

class SyncTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A task created now, started by run(). A body that returns suspends its task.
    TaskHandle_t thread(const char* name, UBaseType_t priority, std::function<void()> body);
    // Runs until the run ends; a body calls done() when the test is over.
    SimKernelEnd run();
    static void done();
    // A fatal check or kernel assertion stopped the run before the body
    // reached done(); the crash report on the console names `text`. What
    // the body had allocated stays behind.
    void expect_fatal(SimKernelEnd end, const char* text = "yora_check failed");
    // On a fresh CPU, `call` on a thread must stop the system that way.
    void expect_fatal_call(const char* what, std::function<void()> call, const char* text = "yora_check failed");

    static void note(const std::string& entry);
    static Journal& journal();
    // Ticks since the run started.
    static uint32_t ticks();

    // Free bytes of the system heap when the (last) run began: every test
    // frees what it allocated.
    size_t heap_free_at_start_ = 0;
    bool check_heap_ = true;

private:
    struct TaskSlot {
        std::function<void()> body;
        StaticTask_t block;
        StackType_t stack[2048];
    };
    std::deque<TaskSlot> slots_;
};
