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

TEST(YoraSim, BootsPrintsTheStartupLinesAndStopsOnItsTimeLimit) {
    SimRun r = run_sim("");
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
