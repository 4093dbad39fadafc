// The simulator reports the heap at the end of every run, with the
// smallest-free watermark, next to why it stopped.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>
#include <string>

#include "outside_command.h"

TEST(YoraSimHeapReport, EndOfRunLineCarriesTheWatermark) {
    // Standard error only: the console (standard output) is dropped.
    const OutsideCommandResult run = outside_command_run(YORA_SIM_PATH " --time-limit-ms 50 2>&1 >/dev/null");
    const std::string& err = run.output;
    // The image goes quiet within the limit today; either is a normal end.
    EXPECT_TRUE(run.status == 3 || run.status == 4) << "status " << run.status;

    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex("yora-sim: stopped: .*\n(yora-sim: .*\n)*yora-sim: heap total: (\\d+), free: "
                                                     "(\\d+), watermark: (\\d+)\n")))
        << err;
    unsigned long total = std::stoul(m[2]), free = std::stoul(m[3]), watermark = std::stoul(m[4]);
    EXPECT_EQ(total, 0x1F8640u);
    EXPECT_LT(free, total - 8) << "the boot allocated nothing?";
    EXPECT_LE(watermark, free);
}
