// The simulator executable as a user runs it: the boot lines, why it
// stopped, and its exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "outside_command.h"
#include "staged_card.h"

namespace {

struct SimRun {
    int status;
    std::string out;   // standard output and error together
};

// The back display pulses its frame sync for ever, so a boot never settles
// by itself: it runs for a short device time unless `args` set their own.
SimRun run_sim(const std::string& args) {
    OutsideCommandResult r = outside_command_run(std::string(YORA_SIM_PATH) + " --no-charger --time-limit-ms 500 " + args);
    return {r.status, std::move(r.output)};
}

}  // namespace

// Booted as in the field, with an update to install: the worker is still at
// it when the limit comes.
TEST(YoraSim, BootsPrintsTheStartupLinesAndStopsOnItsTimeLimit) {
    const StagedCard card("yora_sim_boot");
    ASSERT_TRUE(card.ok()) << card.error();
    SimRun r = run_sim(card.option());
    EXPECT_EQ(r.status, 4) << r.out;
    const char* lines[] = {"[I][Corvane] \33[0m\r\n\tFirmware version:\tr1078 (RAM)\r\n",
                           "[I][Corvane] \33[0mBoot mode 0\r\n",
                           "[I][SvcStartup] \33[0mStarting ",   // as many as the image's table has
                           " services\r\n",
                           "[I][Corvane] \33[0mStartup complete\r\n",
                           "yora-sim: stopped: time limit"};
    size_t at = 0;
    for(const char* line : lines) {
        size_t found = r.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << r.out;
        at = found;
    }
}

// Nothing staged: the worker fails at once and the failure screen stays up.
// The run ends 2 s of device time later, or with --stay-on-failure at the
// time limit; either way the status says the update failed.
TEST(YoraSim, WithoutAStagedUpdateTheRunEndsOnTheFailureScreen) {
    const std::string failed = "yora-sim: stopped: update failed: \"Manifest pointer error\\n#[1-15]\" on the failure "
                               "screen, the device still running";
    SimRun r = run_sim("--time-limit-ms 60000");
    EXPECT_EQ(r.status, 5) << r.out;
    EXPECT_NE(r.out.find(failed + " (device time "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(device time 60000 ms)"), std::string::npos) << "ran on to the limit\n" << r.out;

    r = run_sim("--stay-on-failure --time-limit-ms 6000");
    EXPECT_EQ(r.status, 5) << r.out;
    EXPECT_NE(r.out.find(failed + " at the time limit (device time 6000 ms)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Firmware version", r.out.find("Firmware version") + 1), std::string::npos) << "restarted";

    const OutsideCommandResult no_limit = outside_command_run(std::string(YORA_SIM_PATH) + " --stay-on-failure 2>&1");
    EXPECT_EQ(no_limit.status, 64) << no_limit.output;
    EXPECT_NE(no_limit.output.find("--stay-on-failure needs --time-limit-ms"), std::string::npos) << no_limit.output;
}

TEST(YoraSim, ExitStatusPerEnd) {
    struct Case {
        const char* args;
        int status;
        const char* says;
    } cases[] = {
        {"--time-limit-ms 5", 4, "stopped: time limit"},
        {"--bogus", 64, "unknown option '--bogus'"},
        {"--time-limit-ms x", 64, "whole number of milliseconds"},
        {"--time-limit-ms -1", 64, "whole number of milliseconds"},
        // The limit is kept in nanoseconds: the first value whose nanoseconds
        // wrap, and one past strtoull's range, are refused; the largest is taken.
        {"--time-limit-ms 18446744073710", 64, "too large: at most 18446744073709 ms"},
        {"--time-limit-ms 99999999999999999999999", 64, "too large"},
        {"--time-limit-ms 18446744073709 --help", 0, "usage: yora-sim"},
        {"--help", 0, "usage: yora-sim"},
    };
    for(const Case& c : cases) {
        SimRun r = run_sim(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
}

// A limit may stop the device halfway through a log line: the summary still
// starts on a line of its own, and the cut line is closed as the log closes
// its lines.
TEST(YoraSim, TheSummaryStartsOnALineOfItsOwn) {
    for(const char* limit : {"5", "20", "222", "1000"}) {
        const SimRun r = run_sim(std::string("--time-limit-ms ") + limit);
        const size_t at = r.out.find("yora-sim: stopped: ");
        ASSERT_NE(at, std::string::npos) << limit << "\n" << r.out;
        ASSERT_GE(at, 2u) << limit;
        EXPECT_EQ(r.out.substr(at - 2, 2), "\r\n") << limit << "\n" << r.out.substr(at > 200 ? at - 200 : 0);
    }
}

TEST(YoraSim, BackupSramOutlivesARun) {
    std::filesystem::path file = std::filesystem::temp_directory_path() / ("yora-sim-bkp-" + std::to_string(getpid()));
    std::filesystem::remove(file);
    SimRun first = run_sim("--backup-sram " + file.string());
    SimRun second = run_sim("--backup-sram " + file.string());
    std::filesystem::remove(file);
    EXPECT_NE(first.out.find("Data was reset"), std::string::npos) << first.out;
    EXPECT_EQ(second.out.find("Data was reset"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("Startup complete"), std::string::npos) << second.out;
}
