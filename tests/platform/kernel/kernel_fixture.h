// Shared scaffolding for the simulated-CPU tests: a fresh kernel per test, task
// creation into test-owned memory, and a trace recorder.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "event_groups.h"
#include "queue.h"
#include "semphr.h"
#include "sim_device.h"
#include "sim_kernel.h"
#include "stream_buffer.h"
#include "task.h"
#include "timers.h"

// What the tasks of a test did, in order. Only one task runs at a time, so no lock.
inline std::vector<std::string>& events() {
    static std::vector<std::string> v;
    return v;
}
inline void note(const std::string& s) { events().push_back(s); }
inline std::string tick_str() { return std::to_string(xTaskGetTickCount()); }

inline void halt() { sim_kernel_end(SimKernelEndHalted, "test done"); }

class KernelTest : public ::testing::Test {
protected:
    struct TaskSlot {
        StaticTask_t block;
        StackType_t stack[1024];
    };

    void SetUp() override {
        events().clear();
        reset(sim_kernel_config_default());
    }

    void reset(SimKernelConfig config) {
        if(record_trace_) {
            config.trace = [](void* ctx, const char* line) {
                static_cast<std::vector<std::string>*>(ctx)->push_back(line);
            };
            config.trace_context = &trace_;
        }
        sim_kernel_reset(&config);
    }

    TaskHandle_t task(const char* name, UBaseType_t priority, TaskFunction_t fn, void* arg = nullptr,
                      uint32_t stack_words = 256) {
        slots_.emplace_back();
        TaskSlot& s = slots_.back();
        return xTaskCreateStatic(fn, name, stack_words, arg, priority, s.stack, &s.block);
    }

    // Runs until the run ends and returns why.
    SimKernelEnd run() {
        vTaskStartScheduler();
        return sim_kernel_end_reason();
    }

    std::deque<TaskSlot> slots_;
    bool record_trace_ = false;
    std::vector<std::string> trace_;
};

