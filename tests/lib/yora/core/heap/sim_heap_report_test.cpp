// The simulator reports the heap at the end of every run, with the
// smallest-free watermark, next to why it stopped.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>
#include <string>

TEST(YoraSimHeapReport, EndOfRunLineCarriesTheWatermark) {
    // Standard error only: the console (standard output) is dropped.
    FILE* pipe = popen(YORA_SIM_PATH " --time-limit-ms 50 2>&1 >/dev/null", "r");
    ASSERT_NE(pipe, nullptr);
    std::string err;
    std::array<char, 4096> buffer;
    size_t n;
    while((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) err.append(buffer.data(), n);
    pclose(pipe);

    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex("yora-sim: stopped: .*\nyora-sim: heap total: (\\d+), free: "
                                                     "(\\d+), watermark: (\\d+)\n")))
        << err;
    unsigned long total = std::stoul(m[1]), free = std::stoul(m[2]), watermark = std::stoul(m[3]);
    EXPECT_EQ(total, 0x1F8640u);
    EXPECT_LT(free, total - 8) << "the boot allocated nothing?";
    EXPECT_LE(watermark, free);
}
