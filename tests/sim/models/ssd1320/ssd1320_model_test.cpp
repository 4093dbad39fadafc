// The panel model as a controller would read the command stream: a wrong
// window, remap, offset or mode must show as a wrong picture.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "ssd1320_model.h"

namespace {

struct Panel {
    Ssd1320Model* m = ssd1320_model_alloc({});
    Panel() { ssd1320_model_set_supply(m, true); }
    ~Panel() { ssd1320_model_free(m); }
    void cmd(std::initializer_list<uint8_t> bytes) {
        for(uint8_t b : bytes) ssd1320_model_receive(m, false, b);
    }
    void data(uint8_t byte, int count = 1) {
        for(int i = 0; i < count; i++) ssd1320_model_receive(m, true, byte);
    }
    // The panel's own set-up for this glass: upright, rows 0..79 of RAM.
    void upright() { cmd({0xA8, 0x4F, 0xD3, 0x78, 0xA2, 0x00, 0xA1, 0xC0, 0x20, 0x00, 0xAF}); }
    uint8_t level(int x, int y) const { return ssd1320_model_levels(m)[y * kSsd1320Width + x]; }
};

// The sRGB byte of linear light 0..1, from the sRGB transfer curve.
int srgb_byte(double light) {
    const double v = light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
    return int(std::lround(255 * v));
}

}  // namespace

TEST(Ssd1320Model, WindowedWritesWrapInsideTheWindowInEitherAddressingMode) {
    struct Case {
        uint8_t mode;
        // RAM (column, row) of the 1st..4th byte written into a 2 x 2 window at (3, 5).
        int at[4][2];
    };
    for(const Case& c : {Case{0x00, {{3, 5}, {4, 5}, {3, 6}, {4, 6}}}, Case{0x01, {{3, 5}, {3, 6}, {4, 5}, {4, 6}}}}) {
        Panel p;
        p.cmd({0x20, c.mode, 0x21, 3, 4, 0x22, 5, 6});
        for(uint8_t v = 1; v <= 5; v++) p.data(v);  // the fifth wraps to the window's start
        EXPECT_EQ(ssd1320_model_ram(p.m, c.at[0][0], c.at[0][1]), 5) << int(c.mode);
        for(int i = 1; i < 4; i++) EXPECT_EQ(ssd1320_model_ram(p.m, c.at[i][0], c.at[i][1]), i + 1) << int(c.mode);
        EXPECT_EQ(ssd1320_model_ram(p.m, 5, 5), 0);
        EXPECT_EQ(ssd1320_model_ram(p.m, 3, 7), 0);
    }
}

TEST(Ssd1320Model, GlassShowsRamThroughRemapOffsetStartLineAndScanDirection) {
    // One byte 0x21 at RAM column 0, row 0: pixel 0 level 1, pixel 1 level 2.
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> after;  // commands after the upright set-up
        int x0, y0;                            // where RAM pixel 0 of row 0 shows (-1: nowhere)
        int x1;                                // where RAM pixel 1 shows, same row
    };
    const Case cases[] = {
        {"upright", {}, 0, 0, 1},
        {"segment remap off mirrors", {0xA0}, 159, 0, 158},
        {"COM scan reversed flips", {0xC8}, 0, 79, 1},
        {"offset one more moves up", {0xD3, 0x79}, 0, -1, 1},
        {"offset one less moves down", {0xD3, 0x77}, 0, 1, 1},
        {"start line 1 moves up", {0xA2, 0x01}, 0, -1, 1},
        {"multiplex 40 rows", {0xA8, 0x27}, 0, 0, 1},
    };
    for(const Case& c : cases) {
        Panel p;
        p.upright();
        p.cmd(c.after);
        p.cmd({0x21, 0, 79, 0x22, 0, 159});
        p.data(0x21);
        const auto levels = ssd1320_model_levels(p.m);
        int found_y = -1, found_x0 = -1, found_x1 = -1;
        for(int y = 0; y < kSsd1320Height; y++) {
            for(int x = 0; x < kSsd1320Width; x++) {
                if(levels[y * kSsd1320Width + x] == 1) found_y = y, found_x0 = x;
                if(levels[y * kSsd1320Width + x] == 2) found_x1 = x;
            }
        }
        EXPECT_EQ(found_y, c.y0) << c.name;
        if(c.y0 >= 0) {
            EXPECT_EQ(found_x0, c.x0) << c.name;
            EXPECT_EQ(found_x1, c.x1) << c.name;
        }
    }
    Panel short_mux;
    short_mux.upright();
    short_mux.cmd({0xA8, 0x27, 0xA5});
    EXPECT_EQ(short_mux.level(0, 39), 15);
    EXPECT_EQ(short_mux.level(0, 40), 0) << "rows past the multiplex ratio are not driven";
}

TEST(Ssd1320Model, DisplayStateAndGreyTableDecideTheLight) {
    Panel p;
    p.upright();
    p.cmd({0x21, 0, 79, 0x22, 0, 159});
    p.data(0xF1);
    p.cmd({0xBE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 30, 0x81, 0xFF});
    EXPECT_EQ(ssd1320_model_picture(p.m)[0], srgb_byte(1 / 30.0));
    EXPECT_EQ(ssd1320_model_picture(p.m)[1], 255);
    EXPECT_EQ(ssd1320_model_picture(p.m)[2], 0) << "level 0 is off";
    p.cmd({0xA7});
    EXPECT_EQ(p.level(0, 0), 14);
    EXPECT_EQ(p.level(2, 0), 15);
    p.cmd({0xA6, 0xA5});
    EXPECT_EQ(p.level(2, 5), 15);
    p.cmd({0xA4, 0xAE});
    EXPECT_EQ(p.level(0, 0), 0) << "display off";
    p.cmd({0xAF});
    ssd1320_model_set_supply(p.m, false);
    EXPECT_EQ(p.level(0, 0), 0) << "no panel supply";
}

TEST(Ssd1320Model, ArgumentsAreCountedAndUnknownOpcodesRecorded) {
    Panel p;
    // The four-byte command swallows its three arguments; 0x81's argument 0xAF
    // is a value, not "display on".
    p.cmd({0xD8, 0xD5, 0xF0, 0x21, 0x81, 0xAF, 0x42});
    const Ssd1320ModelState& s = ssd1320_model_state(p.m);
    EXPECT_EQ(s.contrast, 0xAF);
    EXPECT_FALSE(s.display_on);
    ASSERT_EQ(s.command_log.size(), 2u);
    EXPECT_EQ(s.command_log[0], (std::vector<uint8_t>{0xD8, 0xD5, 0xF0, 0x21}));
    EXPECT_EQ(s.unknown, std::vector<uint8_t>{0x42});
}

// The contrast register scales the glass's current, so every grey level's
// light by (contrast + 1) / 256; the picture shows that light in sRGB. A row
// of all sixteen levels under the init table's grey-scale entries, at full
// contrast and at the back display service's 25: dimmer, but not black.
TEST(Ssd1320Model, ContrastScalesTheLightOfEveryLevel) {
    const uint8_t table[15] = {0x02, 0x04, 0x07, 0x0A, 0x0E, 0x12, 0x16, 0x1B, 0x1F, 0x24, 0x29, 0x2F, 0x34, 0x3A, 0x3F};
    for(const int contrast : {255, 25}) {
        Panel p;
        p.upright();
        p.cmd({0xBE});
        for(uint8_t t : table) p.cmd({t});
        p.cmd({0x81, uint8_t(contrast), 0x21, 0, 79, 0x22, 0, 159});
        for(int l = 0; l < 16; l += 2) p.data(uint8_t((l + 1) << 4 | l));
        const auto picture = ssd1320_model_picture(p.m);
        for(int level = 0; level < 16; level++) {
            const double light = level ? (contrast + 1) / 256.0 * table[level - 1] / 0x3F : 0;
            EXPECT_EQ(picture[level], srgb_byte(light)) << "contrast " << contrast << ", level " << level;
        }
        EXPECT_EQ(picture[15], contrast == 255 ? 255 : 90);
    }
}
