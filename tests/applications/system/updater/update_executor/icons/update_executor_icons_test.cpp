// The compiled-in icons decode through the toolkit's stored image decoder
// with their sizes and formats, their pixels where the drawing puts them.
#include <gtest/gtest.h>

#include <vector>

#include "lvgl.h"
#include "update_executor_icons.h"

namespace {

// Reports the flush as finished at once, since the picture stays in the frame buffer and goes
// nowhere else; the toolkit would otherwise treat the display as still busy.
void flush_cb(lv_display_t* disp, const lv_area_t*, uint8_t*) {
    lv_display_flush_ready(disp);
}

// Expected colour at one pixel, written as 0xAARRGGBB: 0xFFE01818 is opaque with red E0, green 18
// and blue 18.
struct Spot {
    int x, y;
    uint32_t argb;
};

struct IconCase {
    const char* name;
    const lv_image_dsc_t* icon;
    lv_color_format_t cf;
    int w, h;
    std::vector<Spot> spots;
};

TEST(UpdateExecutorIcons, DecodeWithTheirSizeFormatAndPixels) {
    lv_init();
    // One byte for each pixel of the 160x80 L8 display. Direct mode needs a buffer of the whole
    // screen, and this one is declared before the display so that it outlives lv_deinit.
    std::vector<uint8_t> frame(160 * 80);
    lv_display_t* disp = lv_display_create(160, 80);
    lv_display_set_color_format(disp, LV_COLOR_FORMAT_L8);
    lv_display_set_buffers(disp, frame.data(), nullptr, uint32_t(frame.size()), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(disp, flush_cb);

    const IconCase cases[] = {
        {"install back", &I_install_back_12x12, LV_COLOR_FORMAT_I1, 12, 12,
         {{0, 0, 0x00000000}, {5, 0, 0xFFFFFFFF}, {0, 11, 0xFFFFFFFF}, {11, 9, 0xFFFFFFFF}, {1, 10, 0x00000000}}},
        {"error front", &I_error_front_8x8, LV_COLOR_FORMAT_I4, 8, 8,
         {{0, 0, 0x00000000}, {3, 3, 0xFFFFFFFF}, {0, 3, 0xFFE01818}, {0, 2, 0xFF701010}}},
        {"error back", &I_error_back_11x11, LV_COLOR_FORMAT_I1, 11, 11,
         {{0, 0, 0x00000000}, {5, 5, 0xFFFFFFFF}, {0, 5, 0xFFFFFFFF}, {5, 1, 0x00000000}}},
    };
    for(const IconCase& c : cases) {
        SCOPED_TRACE(c.name);
        lv_image_header_t header{};
        ASSERT_EQ(lv_image_decoder_get_info(c.icon, &header), LV_RESULT_OK);
        EXPECT_EQ(header.cf, uint32_t(c.cf));
        EXPECT_EQ(header.w, uint32_t(c.w));
        EXPECT_EQ(header.h, uint32_t(c.h));
        EXPECT_EQ(lv_color_format_palette_entries(c.cf), c.cf == LV_COLOR_FORMAT_I4 ? 16u : 2u);

        lv_image_decoder_dsc_t dsc{};
        ASSERT_EQ(lv_image_decoder_open(&dsc, c.icon, nullptr), LV_RESULT_OK);
        // The indexed source must come out as 32-bit pixels; the four-byte step below would read
        // wrong places in another format, hence the assertion.
        ASSERT_EQ(dsc.decoded->header.cf, uint32_t(LV_COLOR_FORMAT_ARGB8888));
        for(const Spot& s : c.spots) {
            // Rows are found through the decoded stride and not the width, because a row may carry
            // padding.
            const uint8_t* p = dsc.decoded->data + s.y * dsc.decoded->header.stride + s.x * 4;
            // ARGB8888 lies in memory as blue, green, red, alpha, so the bytes 18 18 E0 FF give
            // 0xFFE01818.
            const uint32_t argb = uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            EXPECT_EQ(argb, s.argb) << "at " << s.x << "," << s.y;
        }
        lv_image_decoder_close(&dsc);
    }
    lv_deinit();
}

}  // namespace
