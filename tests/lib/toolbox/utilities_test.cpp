/*
 * Tests small helper routines of the toolbox on the host: checksums, dates, number and hex
 * parsing, paths, bit reading, run-length decoding and image filtering. Where an independent
 * implementation exists, as with zlib and Python's datetime, results are compared with it; the
 * others use tables and values worked out by hand. The tests share no state, and random input
 * comes from generators with fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bit_queue.h"
#include "crc32_calc.h"
#include "datetime.h"
#include "dsp.h"
#include "hex.h"
#include "outside_command.h"
#include "path.h"
#include "rle.h"
#include "strint.h"
#include "yora_core.h"

namespace {

bool have_python() { return outside_command_exists("python3"); }

std::string run(const std::string& command) { return outside_command_stdout(command); }

// The result for the first part is the starting value for the second, and the total must not
// depend on where the data was cut. Splits at 0 and at the full size leave one part empty, which
// must not change the value.
TEST(Crc32, MatchesZlibWhenChainedOverAnySplit) {
    // The widely published check value of CRC-32 for these nine digits.
    EXPECT_EQ(crc32_calc_buffer(0, "123456789", 9), 0xCBF43926u);
    std::mt19937 rng(5);
    std::vector<uint8_t> data(10000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const uint32_t expected = static_cast<uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size())));
    for (size_t split : {size_t{0}, size_t{1}, size_t{511}, size_t{5000}, data.size()}) {
        const uint32_t head = crc32_calc_buffer(0, data.data(), split);
        EXPECT_EQ(crc32_calc_buffer(head, data.data() + split, data.size() - split), expected) << split;
    }
}

TEST(Calendar, AgreesWithPythonDatetimeBothWays) {
    if (!have_python()) GTEST_SKIP() << "python3 is not installed (scripts/setup installs it)";
    std::mt19937_64 rng(9);
    // The fixed stamps sit on edges: the epoch, leap days, the first second that no longer fits a
    // signed 32-bit number, the end of February in 2100, which has no leap day, and the last
    // second of 1999.
    std::vector<int64_t> stamps = {0, 951782400 /* 2000-02-29 */, 2147483648, 4107542399 /* 2100-02-28 23:59:59 */,
                                   68169600 /* 1972-02-29 */, 946684799};
    // Up to 6000000000 seconds, which reaches into the year 2160.
    for (int i = 0; i < 200; i++) stamps.push_back(static_cast<int64_t>(rng() % 6000000000ull));
    std::ostringstream script;
    // One script converts all the stamps, so Python starts only once. It adds seconds to a date
    // without a time zone, so the host's zone has no effect. The weekday runs from 1 for Monday to
    // 7 for Sunday.
    script << "import datetime\nfor t in [";
    for (int64_t t : stamps) script << t << ",";
    script << "]:\n d=datetime.datetime(1970,1,1)+datetime.timedelta(seconds=t)\n"
              " print(d.year,d.month,d.day,d.isoweekday(),d.hour,d.minute,d.second)\n";
    std::istringstream out(run("python3 -c '" + script.str() + "'"));
    for (int64_t t : stamps) {
        int y, mo, d, wd, h, mi, s;
        // Lines come back in the order of the stamps. If Python printed too few, the test stops
        // here and does not compare stale numbers.
        ASSERT_TRUE(out >> y >> mo >> d >> wd >> h >> mi >> s);
        const DateTime dt = datetime_timestamp_to_datetime(t);
        EXPECT_EQ(dt.year, y) << t;
        EXPECT_EQ(dt.month, mo) << t;
        EXPECT_EQ(dt.dayofmonth, d) << t;
        EXPECT_EQ(dt.dayofweek, wd) << t;
        EXPECT_EQ(dt.hour, h) << t;
        EXPECT_EQ(dt.minute, mi) << t;
        EXPECT_EQ(dt.second, s) << t;
        EXPECT_EQ(datetime_datetime_to_timestamp(&dt), t);
    }
    // Divisible by 400, so a leap year; 2100 is divisible by 100 but not by 400, so it is not one.
    EXPECT_TRUE(datetime_is_leap_year(2000));
    EXPECT_FALSE(datetime_is_leap_year(2100));
    EXPECT_EQ(datetime_get_days_per_year(2024), 366);
}

TEST(Strint, ParsesTheTableOfTexts) {
    // The end is the number of characters used, counted from the start of the text and including
    // blanks, sign and prefix. Value and end mean nothing in the rows that expect an error.
    struct Case {
        const char* text;
        uint8_t base;
        StrintParseError err;
        uint32_t value;
        size_t end;
    };
    // Base 0 takes the base from the prefix, so 017 is octal: 1 * 8 + 7 = 15. In 0q the zero
    // already counts as a number and parsing ends after it, but 0xg has a prefix without digits
    // and is an error. Text after the number is not an error: 12ab gives 12 and an end of 2.
    const Case cases[] = {
        {"0x1f", 0, StrintParseNoError, 31, 4},        {"0b101", 0, StrintParseNoError, 5, 5},
        {"017", 0, StrintParseNoError, 15, 3},         {"0", 0, StrintParseNoError, 0, 1},
        {"  +42", 0, StrintParseNoError, 42, 5},       {"4294967295", 0, StrintParseNoError, 0xFFFFFFFF, 10},
        {"4294967296", 0, StrintParseOverflowError, 0, 0}, {"-1", 0, StrintParseSignError, 0, 0},
        {"+-1", 0, StrintParseSignError, 0, 0},        {"z", 0, StrintParseAbsentError, 0, 0},
        {"", 10, StrintParseAbsentError, 0, 0},        {"12ab", 10, StrintParseNoError, 12, 2},
        {"0x1A", 16, StrintParseNoError, 26, 4},       {"1A", 16, StrintParseNoError, 26, 2},
        {"0xg", 0, StrintParseAbsentError, 0, 0},      {"0q", 0, StrintParseNoError, 0, 1},
        // A prefix is one only in the base it names: "0B" and "0b" are hex
        // digits, and in base 10 the number ends at the letter.
        {"0BAD", 16, StrintParseNoError, 0xBAD, 4},    {"0b101", 16, StrintParseNoError, 0xB101, 5},
        {"0x10", 10, StrintParseNoError, 0, 1},        {"0b1", 10, StrintParseNoError, 0, 1},
        {"0x7", 8, StrintParseNoError, 0, 1},          {"0x1", 2, StrintParseNoError, 0, 1},
        {"0b101", 2, StrintParseNoError, 5, 5},        {"0X1f", 16, StrintParseNoError, 31, 4},
    };
    for (const Case& c : cases) {
        // A value no row expects, so it shows whether anything was stored.
        uint32_t value = 77;
        char* end = nullptr;
        EXPECT_EQ(strint_to_uint32(c.text, &end, &value, c.base), c.err) << c.text;
        if (c.err == StrintParseNoError) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(static_cast<size_t>(end - c.text), c.end) << c.text;
        } else {
            EXPECT_EQ(value, 77u) << "nothing stored on error: " << c.text;
        }
    }
}

TEST(Hex, ConvertsPairsUntilTheFirstBadOne) {
    uint8_t out[4] = {};
    EXPECT_TRUE(hex_chars_to_uint8("0aFF", out));
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_FALSE(hex_chars_to_uint8("0g", out));
    // A single character left over after a full pair is ignored, so this succeeds with AB. With no
    // full pair at all, as in the two calls below, the conversion fails.
    EXPECT_TRUE(hex_chars_to_uint8("abc", out));
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_FALSE(hex_chars_to_uint8("", out));
    EXPECT_FALSE(hex_chars_to_uint8("a", out));
    // A failed conversion must leave the output as it was.
    uint8_t v = 5;
    EXPECT_FALSE(hex_char_to_uint8('x', '1', &v));
    EXPECT_EQ(v, 5);
}

TEST(Path, JoinsAndSplitsWithoutDoublingSeparators) {
    struct Join {
        const char* path;
        const char* suffix;
        const char* result;
    };
    // Blanks around both parts are trimmed and one slash goes between them. An empty path adds no
    // slash, so the result stays relative, while an empty suffix leaves the path with a slash at
    // its end.
    const Join joins[] = {{"/ext/", "/b/", "/ext/b"}, {"/", "b", "/b"},          {"", "b", "b"},
                          {" /ext \n", "\tx/y ", "/ext/x/y"}, {"/ext", "", "/ext/"}};
    YoraString* out = yora_string_alloc();
    for (const Join& j : joins) {
        path_concat(j.path, j.suffix, out);
        EXPECT_STREQ(yora_string_get_cstr(out), j.result) << j.path << " + " << j.suffix;
    }
    // A directory directly under the root gives an empty string, and a name without a slash is
    // returned unchanged. A closing slash is dropped first, so /ext/a/ gives /ext as /ext/a would.
    const std::pair<const char*, const char*> dirs[] = {{"/ext/a/b", "/ext/a"}, {"/ext", ""}, {"name", "name"},
                                                        {"/ext/a/", "/ext"}};
    for (const auto& [path, dir] : dirs) {
        path_extract_dirname(path, out);
        EXPECT_STREQ(yora_string_get_cstr(out), dir) << path;
    }
    yora_string_free(out);
}

TEST(BitQueue, ReadsMsbFirstAndStopsAtTheEnd) {
    const uint8_t bytes[] = {0xAB, 0xCD};
    BitQ q;
    // The length is in bits. The first read takes ABC and leaves four bits; asking for eight then
    // returns just those four as 0xD, not shifted up to 0xD0.
    bit_queue_init(&q, bytes, 16);
    EXPECT_EQ(bit_queue_read(&q, 12), 0xABCu);
    EXPECT_EQ(bit_queue_read(&q, 8), 0xDu);
    EXPECT_TRUE(bit_queue_end(&q));
    // Three bits still take up one byte. After one bit is read two remain, so the end is not
    // reached.
    bit_queue_init(&q, bytes, 3);
    EXPECT_EQ(q.size_bytes, 1u);
    EXPECT_EQ(bit_queue_read(&q, 1), 1u);
    EXPECT_FALSE(bit_queue_end(&q));
}

TEST(Rle, DecodesRunsAndRefusesOverflowAndTruncation) {
    // A count with the top bit set copies that many units as they are, and one without it repeats
    // the next unit. So 0x83 copies a, b and c, and 0x02 writes z twice.
    const uint8_t src[] = {0x83, 'a', 'b', 'c', 0x02, 'z'};
    uint8_t dest[8] = {};
    size_t len = 0;
    ASSERT_TRUE(rle_decompress(src, sizeof src, dest, sizeof dest, 1, &len));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), len), "abczz");
    // The output needs five bytes and only four are offered.
    EXPECT_FALSE(rle_decompress(src, sizeof src, dest, 4, 1, &len));
    // Units of two bytes: the pair 1, 2 is written twice, then 0x81 copies the single pair 9, 8.
    // The length is counted in bytes, so it is 6 and not 3.
    const uint8_t wide[] = {0x02, 1, 2, 0x81, 9, 8};
    ASSERT_TRUE(rle_decompress(wide, sizeof wide, dest, sizeof dest, 2, &len));
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(std::vector<uint8_t>(dest, dest + 6), (std::vector<uint8_t>{1, 2, 1, 2, 9, 8}));
    const uint8_t cut[] = {0x85, 'a', 'b'};  // a literal run longer than the input
    EXPECT_FALSE(rle_decompress(cut, sizeof cut, dest, sizeof dest, 1, &len));
}

TEST(Dsp, SubpixelKernelShiftsAnImageBilinearly) {
    float kernel[9];
    // The kernel is stored row by row with its centre at index 4, and this shift samples half a
    // pixel to the right and a quarter down. The weights are therefore shared by the centre, its
    // right neighbour (5), the one below (7) and the diagonal one (8): 0.375, 0.375, 0.125 and
    // 0.125.
    dsp_2d_kernel_subpixel_translate(3, kernel, -0.5f, -0.25f);
    EXPECT_TRUE(dsp_2d_kernel_is_normalized(3, kernel));
    EXPECT_FLOAT_EQ(kernel[4], 0.5f * 0.75f);
    EXPECT_FLOAT_EQ(kernel[5], 0.5f * 0.75f);
    EXPECT_FLOAT_EQ(kernel[7], 0.5f * 0.25f);
    EXPECT_FLOAT_EQ(kernel[8], 0.5f * 0.25f);
    // A 4x4 image whose pixel (x, y) holds x*64 in each channel.
    uint8_t src_px[4 * 4 * 4], dst_px[2 * 2 * 4];
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) std::memset(src_px + (y * 4 + x) * 4, x * 64, 4);
    dsp_2d_kernel_subpixel_translate(3, kernel, -0.5f, 0.0f);
    // The last two arguments start the output at source pixel (1, 1), which leaves room for the
    // kernel on every side. The first pixel is then 0.5 * 64 + 0.5 * 128 = 96 and the second 0.5 *
    // 128 + 0.5 * 192 = 160.
    dsp_2d_kernel_apply(3, kernel, {src_px, 4, 4, 4, 4}, {dst_px, 2, 2, 2, 4}, 1, 1);
    EXPECT_EQ(dst_px[0], 96);  // half way between columns 1 and 2
    EXPECT_EQ(dst_px[4], 160);
    // The first input has weight 0.75 and the second 0.25, so 10 and 0 give 7.5.
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 0.0f, 0.25f), 7.5f);
}

// A shift by (x, y) samples the source at (-x, -y): every kernel is a
// bilinear one whose weights are non-negative, sum to 1 and centre there,
// whatever the sign or whole part of the fractions.
TEST(Dsp, SubpixelKernelCentresOnTheShiftForEveryFraction) {
    // Each shift fits its kernel, with both neighbours of the sampled point inside. For size 7 the
    // offsets run from -3 to 3, so a shift of 2.5 uses columns -3 and -2.
    const struct {
        size_t size;
        float x, y;
    } cases[] = {
        {3, 0.5f, 0.0f},   {3, 0.25f, 0.75f}, {3, -0.3f, 0.6f},  {3, 1.0f, -1.0f}, {3, 0.0f, 0.0f},
        {5, 1.5f, 1.25f},  {5, -1.5f, 0.5f},  {5, -1.75f, -1.0f}, {5, 0.999f, 0.0f}, {7, 2.5f, -2.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " " << c.x << " " << c.y);
        // Filled with a large value, so an entry the function does not write spoils the sum and
        // the centre.
        std::vector<float> k(c.size * c.size, 99.0f);
        dsp_2d_kernel_subpixel_translate(c.size, k.data(), c.x, c.y);
        EXPECT_TRUE(dsp_2d_kernel_is_normalized(c.size, k.data()));
        const int centre = static_cast<int>(c.size / 2);
        float cx = 0, cy = 0;
        int nonzero = 0;
        for (size_t i = 0; i < k.size(); i++) {
            EXPECT_GE(k[i], 0.0f) << i;
            // Sums the column offsets weighted by the kernel, and the next line does the same for
            // rows. In a kernel of size 5, index 13 is column 3 and row 2, so its offset is (1,
            // 0). The index is made signed before the centre is subtracted, because offsets can be
            // negative.
            cx += k[i] * static_cast<float>(static_cast<int>(i % c.size) - centre);
            cy += k[i] * static_cast<float>(static_cast<int>(i / c.size) - centre);
            nonzero += k[i] != 0.0f;
        }
        EXPECT_NEAR(cx, -c.x, 1e-3);
        EXPECT_NEAR(cy, -c.y, 1e-3);
        // A bilinear sample touches a block of two by two pixels at most, and fewer when a
        // fraction is zero.
        EXPECT_LE(nonzero, 4);
    }
    // Applied: a shift right by half a pixel reads half of each neighbour on
    // the left.
    uint8_t src_px[4 * 4 * 4], dst_px[2 * 2 * 4];
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) std::memset(src_px + (y * 4 + x) * 4, x * 64, 4);
    float kernel[9];
    dsp_2d_kernel_subpixel_translate(3, kernel, 0.5f, 0.0f);
    dsp_2d_kernel_apply(3, kernel, {src_px, 4, 4, 4, 4}, {dst_px, 2, 2, 2, 4}, 1, 1);
    EXPECT_EQ(dst_px[0], 32);  // half way between columns 0 and 1
    // The neighbour on the left again: half of 64 and half of 128.
    EXPECT_EQ(dst_px[4], 96);
}

}  // namespace
