// Boots the core on the simulated CPU the way main does (core, console, an
// "Init" thread created before the scheduler that becomes the reclaimer) and
// runs a test body on a thread "Test" at normal priority. The console is captured; a run ends by itself when
// every thread is blocked (quiet).
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "console_model.h"
#include "sim_kernel.h"
#include "yora_core.h"

class SpineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;   // shows the console of a failed test

    // Runs `body` on "Test" and returns why the run ended.
    SimKernelEnd run(std::function<void()> body, SimKernelConfig config = sim_kernel_config_default());

    // For death tests: run, copy the console to stderr and exit with the
    // simulator's status for the end reason.
    [[noreturn]] void run_and_exit(std::function<void()> body,
                                   SimKernelConfig config = sim_kernel_config_default());

    // Boot flags before the run: the debug flag raises the log level to Debug
    // and makes a crash halt.
    void set_debug_flag(bool on);

    std::string console;
};

// A thread that runs `fn` once; freed by the caller after join.
YoraThread* spine_thread(const char* name, std::function<int32_t()> fn, uint32_t stack = 16384);
// Log lines without the tick and colours: "I [Tag] message".
std::string spine_plain(const std::string& console);
