/*
 * Checks the log byte for byte as handlers receive it: prefix and colours, level filter, handler
 * list, number output, interrupts and misuse. A test logs from inside the fixture's run, where a
 * handler gathers the output into a string passed as its context, and compares the result once the
 * run is over. Handlers are matched by value, so removing one takes an equal callback and context.
 * One whose context is a local string has to be removed before that string goes away.
 */
#include <string>
#include <vector>

#include "spine_fixture.h"

namespace {

// Appends by size, since the data comes with a length and need not end in a zero byte. A line
// delivered in several calls is joined this way.
void collect(const uint8_t* data, size_t size, void* context) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
}

}  // namespace

TEST_F(SpineTest, InfoLineAtTick1234IsByteExact) {
    SimKernelConfig config = sim_kernel_config_default();
    std::string line;
    run(
        [&] {
            // A handler of our own, so the capture holds only this line.
            uint32_t now = yora_get_tick();
            // Needs a current tick of at most 1234: the subtraction is unsigned and would
            // otherwise wrap to a huge delay.
            yora_delay_tick(1234 - now);
            YoraLogHandler handler{collect, &line};
            yora_log_add_handler(handler);
            YORA_LOG_I("Corvane", "Boot mode %d", 1);
            yora_log_remove_handler(handler);
        },
        config);
    EXPECT_EQ(line, "1234 \33[0;32m[I][Corvane] \33[0mBoot mode 1\r\n");
}

TEST_F(SpineTest, LevelDecidesWhatIsPrinted) {
    // The rows sit around the threshold: at Info a Debug line is dropped and an Info line printed.
    // Lines of level None or Default carry a blank letter and no colour, and a None line is
    // printed even when the level is Error.
    struct Case {
        YoraLogLevel set;
        YoraLogLevel line;
        const char* expected;   // "" when dropped
    } cases[] = {
        {YoraLogLevelInfo, YoraLogLevelDebug, ""},
        {YoraLogLevelInfo, YoraLogLevelInfo, "\33[0;32m[I][T] \33[0mm\r\n"},
        {YoraLogLevelInfo, YoraLogLevelError, "\33[0;31m[E][T] \33[0mm\r\n"},
        {YoraLogLevelInfo, YoraLogLevelWarn, "\33[0;33m[W][T] \33[0mm\r\n"},
        {YoraLogLevelInfo, YoraLogLevelDefault, "\33[0m[ ][T] \33[0mm\r\n"},
        {YoraLogLevelError, YoraLogLevelNone, "\33[0m[ ][T] \33[0mm\r\n"},
        {YoraLogLevelError, YoraLogLevelWarn, ""},
        {YoraLogLevelDefault, YoraLogLevelDebug, ""},   // Default means Info
        {YoraLogLevelDebug, YoraLogLevelDebug, "\33[0;34m[D][T] \33[0mm\r\n"},
        {YoraLogLevelTrace, YoraLogLevelTrace, "\33[0;35m[T][T] \33[0mm\r\n"},
    };
    std::vector<std::string> got;
    run([&] {
        for(const Case& c : cases) {
            std::string line;
            YoraLogHandler handler{collect, &line};
            yora_log_add_handler(handler);
            yora_log_set_level(c.set);
            yora_log_print_format(c.line, "T", "m");
            yora_log_remove_handler(handler);
            // Drop the tick and its blank.
            got.push_back(line.empty() ? line : line.substr(line.find(' ') + 1));
        }
    });
    // The loop below runs over the results, so without this a run that stopped early would pass on
    // the rows it had reached.
    ASSERT_EQ(got.size(), std::size(cases));
    for(size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], cases[i].expected) << i;
}

TEST_F(SpineTest, HandlersAreKeptOnceAndCalledNewestFirst) {
    std::string order;
    // Each flag starts as the opposite of what is expected, so a call that was never reached fails
    // the test.
    bool again = true, removed = false, removed_again = true;
    run([&] {
        auto a = [](const uint8_t*, size_t, void* ctx) { *static_cast<std::string*>(ctx) += 'a'; };
        auto b = [](const uint8_t*, size_t, void* ctx) { *static_cast<std::string*>(ctx) += 'b'; };
        yora_log_add_handler({a, &order});
        again = yora_log_add_handler({a, &order});
        yora_log_add_handler({b, &order});
        yora_log_puts("x");
        removed = yora_log_remove_handler({a, &order});
        removed_again = yora_log_remove_handler({a, &order});
        yora_log_puts("y");
        yora_log_remove_handler({b, &order});
    });
    EXPECT_FALSE(again);
    EXPECT_TRUE(removed);
    EXPECT_FALSE(removed_again);
    // The first text reaches b, then a, giving "ba"; after a is removed the second reaches only b.
    // Had the repeated add been kept, a would show up twice.
    EXPECT_EQ(order, "bab");
}

TEST_F(SpineTest, NumbersInDecimalAndBareLowerCaseHex) {
    std::string out;
    run([&] {
        yora_log_add_handler({collect, &out});
        yora_log_putu32(0);
        yora_log_puts(",");
        yora_log_putu32(4294967295u);
        yora_log_puts(",");
        yora_log_puthex32(0);
        yora_log_puts(",");
        yora_log_puthex32(0xDEADBEEF);
        yora_log_puts(",");
        yora_log_puthex32(0x00F0);
        yora_log_remove_handler({collect, &out});
    });
    // Zero still prints one digit, the largest 32-bit value is not taken as negative, and 0x00F0
    // loses its leading zeros.
    EXPECT_EQ(out, "0,4294967295,0,deadbeef,f0");
}

TEST_F(SpineTest, InterruptOutputNeverCutsIntoAThreadsLine) {
    // Static because the raising handler captures nothing and must still see both. They outlive
    // the test, so they are reset before the run.
    static std::string out;
    static bool raised;
    out.clear();
    raised = false;
    run([&] {
        yora_log_add_handler({collect, &out});
        // A handler that raises an interrupt halfway through a line.
        yora_log_add_handler({[](const uint8_t*, size_t, void*) {
                                  // Being newer, this handler runs before collect, so it finds
                                  // "half" only on the call after the one that delivered it. The
                                  // flag keeps later calls from raising again, as "half" stays in
                                  // the string.
                                  if(!raised && out.find("half") != std::string::npos) {
                                      raised = true;
                                      sim_irq_raise(62);
                                  }
                              },
                              nullptr});
        sim_irq_attach(62, "USART2", [] {
            sim_irq_clear(62);
            yora_log_puts("<isr>");
        });
        YORA_LOG_I("T", "half");
        yora_log_puts("[free]");
        // No thread is inside a line now, so the same interrupt's text gets through, right after
        // "[free]".
        sim_irq_raise(62);
    });
    // The two searches would also agree if the text were missing altogether; the next check rules
    // that out.
    EXPECT_EQ(out.find("<isr>"), out.rfind("<isr>")) << out;   // once: the first was dropped
    EXPECT_NE(out.find("[free]<isr>"), std::string::npos) << out;
}

TEST_F(SpineTest, LogMisuseIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::function<void()> misuse[] = {
        [] { yora_log_puts(nullptr); },
        [] { yora_log_set_level(YoraLogLevel(7)); },
        [] { yora_log_add_handler({nullptr, nullptr}); },
    };
    for(const auto& m : misuse) {
        // Each misuse ends its process, so each runs in a child of its own, which must exit with
        // the restart status and print the failed check.
        EXPECT_EXIT(run_and_exit(m), testing::ExitedWithCode(sim_kernel_exit_status(SimKernelEndRestarted)),
                    "yora_check failed");
    }
}
