#include <regex>
#include <string>

#include "queue.h"
#include "spine_fixture.h"
#include "yora.h"
#include "yora_hal.h"
#include "yora_hal_host.h"
#include "yora_hal_nvm.h"

namespace {

const int kRestarted = sim_kernel_exit_status(SimKernelEndRestarted);
const int kHalted = sim_kernel_exit_status(SimKernelEndHalted);

}  // namespace

// The whole report in order: origin and message, the registers, the stack
// and heap figures, then the restart.
TEST_F(SpineTest, CrashReportInOrderThenRestart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_and_exit([] { yora_crash("boom"); }), testing::ExitedWithCode(kRestarted),
                "\r\n\x1b\\[0;31m\\[CRASH\\]\\[Test\\] boom"
                "\r\n\tr0 : [0-9a-f]+(\r\n\tr[0-9]+ : [0-9a-f]+){11}\r\n\tlr : [0-9a-f]+"
                "\r\n\tstack watermark: [0-9]+"
                "\r\n\t     heap total: [0-9]+\r\n\t      heap free: [0-9]+\r\n\t heap watermark: [0-9]+\r\n\n"
                "\r\nRebooting system.\r\n\x1b\\[0m\r\n$");
}

// The figures are the heap's own: after a large block came and went, the
// watermark sits that far below the free amount.
TEST_F(SpineTest, CrashReportHeapFiguresAreTheHeaps) {
    static size_t total, free_now, lowest;
    EXPECT_EQ(run([] {
                  vPortFree(pvPortMalloc(300000));
                  total = xPortGetTotalHeapSize();
                  free_now = xPortGetFreeHeapSize();
                  lowest = xPortGetMinimumEverFreeHeapSize();
                  yora_crash("boom");
              }),
              SimKernelEndRestarted);
    auto figure = [&](const std::string& name) -> long long {
        std::smatch m;
        const std::regex line("\t *" + name + ": ([0-9]+)\r\n");
        return std::regex_search(console, m, line) ? std::stoll(m[1]) : -1;
    };
    EXPECT_EQ(figure("heap total"), (long long)total);
    EXPECT_EQ(figure("heap free"), (long long)free_now);
    EXPECT_EQ(figure("heap watermark"), (long long)lowest);
    EXPECT_LE(lowest + 300000, free_now);
}

// A kernel assertion prints nothing of its own ahead of the report: the place
// is in the report's message, by file name, without the build's path.
TEST_F(SpineTest, KernelAssertionReportIsTheFirstOutputAndNamesTheFile) {
    EXPECT_EQ(run([] { vQueueDelete(nullptr); }), SimKernelEndRestarted);
    const size_t report = console.find("\r\n\33[0;31m[CRASH]");
    ASSERT_NE(report, std::string::npos) << console;
    EXPECT_GT(console.find("queue.cpp"), report) << "nothing of the assertion before the report";
    EXPECT_TRUE(std::regex_search(console.substr(report),
                                  std::regex("^\r\n\x1b\\[0;31m\\[CRASH\\]\\[Test\\] FreeRTOS Assert "
                                             "\\(queue\\.cpp:[0-9]+\\)\r\n\tr0 : ")))
        << console.substr(report);
    EXPECT_EQ(console.find("platform/kernel"), std::string::npos) << "no build path";
}

TEST_F(SpineTest, CrashCodesBecomeTheirTexts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        void (*crash)();
        const char* text;
    } cases[] = {
        {[] { yora_crash(nullptr); }, "\\] Fatal Error\r\n"},
        {[] { yora_assert(1 == 2); }, "\\] yora_assert failed\r\n"},
        {[] { yora_check(1 == 2); }, "\\] yora_check failed\r\n"},
    };
    for(const Case& c : cases) {
        EXPECT_EXIT(run_and_exit(c.crash), testing::ExitedWithCode(kRestarted), c.text);
    }
}

TEST_F(SpineTest, CrashInAnInterruptNamesItAndHasNoStackWatermark) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        uint32_t irq;
        const char* origin;
    } cases[] = {
        {61, "\\[CRASH\\]\\[ISR USART1\\] yora_check failed"},
        {120, "\\[CRASH\\]\\[ISR 136\\] yora_check failed"},   // a line without a name: its exception number
    };
    for(const Case& c : cases) {
        static uint32_t irq;
        irq = c.irq;
        EXPECT_EXIT(run_and_exit([] {
                        sim_irq_attach(irq, "line", [] { yora_check(false); });
                        sim_irq_raise(irq);
                        yora_delay_ms(10);
                    }),
                    testing::ExitedWithCode(kRestarted),
                    std::string(c.origin) + "(\r\n\t[^s][^\r]*)*\r\n\t     heap total");
    }
}

TEST_F(SpineTest, CrashBeforeTheSchedulerSaysMain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // yora_init from a thread: the scheduler has started already.
    EXPECT_EXIT(run_and_exit([] { yora_init(); }), testing::ExitedWithCode(kRestarted),
                "\\[CRASH\\]\\[Test\\] yora_check failed");
    EXPECT_EXIT(
        {
            sim_kernel_reset(nullptr);
            yora_init();
            yora_hal_init_early();
            yora_log_add_handler({[](const uint8_t* d, size_t n, void*) { fwrite(d, 1, n, stderr); }, nullptr});
            yora_crash("early");
        },
        testing::ExitedWithCode(kRestarted), "\\[CRASH\\]\\[main\\] early\r\n\tr0 : ");
}

TEST_F(SpineTest, HaltWithDebuggerOrDebugFlagRestartOtherwise) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* halted = "\r\nSystem halted. Connect debugger for more info\r\n\x1b\\[0m\r\n$";
    // Debugger attached, debug flag clear: halt.
    yora_hal_host_set_debugger_attached(true);
    EXPECT_EXIT(run_and_exit([] { yora_crash("x"); }), testing::ExitedWithCode(kHalted), halted);
    // No debugger, debug flag set: halt.
    yora_hal_host_set_debugger_attached(false);
    set_debug_flag(true);
    EXPECT_EXIT(run_and_exit([] { yora_crash("x"); }), testing::ExitedWithCode(kHalted), halted);
}

TEST_F(SpineTest, RestartLeavesTheFaultNoteInTheBootFlags) {
    uint32_t note = 0;
    SimKernelEnd end = run([] { yora_crash("boom"); });
    EXPECT_EQ(end, SimKernelEndRestarted);
    note = reinterpret_cast<NvmData*>(yora_hal_host_backup_sram())->fault_data;
    // The RAM image's messages are never in flash: the note points at the fallback text.
    ASSERT_NE(note, 0u);
    EXPECT_NE(console.find("Rebooting system."), std::string::npos);
}

// The report must reach the console even when a thread is in the middle of a
// log line: one that blocks inside a handler (a console waiting for room), or
// the crashing thread itself (out of memory while formatting a line).
TEST_F(SpineTest, CrashReportIsPrintedWhileAThreadHoldsTheLog) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        void (*crash)();
    } cases[] = {
        {"another thread blocked inside a line",
         [] {
             static bool block = true;
             yora_log_add_handler({[](const uint8_t*, size_t, void*) {
                                       if(!block || yora_kernel_is_irq_or_masked()) return;
                                       block = false;
                                       yora_delay_tick(50);
                                   },
                                   nullptr});
             YoraThread* logger = spine_thread("Logger", [] {
                 YORA_LOG_I("T", "slow line");
                 return 0;
             });
             yora_thread_set_priority(logger, YoraThreadPriorityHigh);
             yora_thread_start(logger);   // runs at once and blocks inside its line
             yora_crash("boom");
         }},
        {"the crashing thread inside its own line",
         [] {
             yora_log_add_handler({[](const uint8_t*, size_t, void*) {
                                       static bool once = true;
                                       if(once && !yora_kernel_is_irq_or_masked()) {
                                           once = false;
                                           yora_crash("boom");
                                       }
                                   },
                                   nullptr});
             YORA_LOG_I("T", "line");
         }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(run_and_exit(c.crash), testing::ExitedWithCode(kRestarted),
                    "\\[CRASH\\]\\[[A-Za-z]+\\] boom\r\n\tr0 : (.|\r|\n)*\r\nRebooting system.\r\n");
    }
}
