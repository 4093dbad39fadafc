// The label extensions on a font whose space is 1 pixel wide: the scroll
// duration from a speed, the restart only on a change, the height cap, and
// the checks on their arguments.
#include <gtest/gtest.h>

#include <functional>

#include "device_run.h"
#include "gui_i.h"
#include "lv_label_ext.h"
#include "lvgl.h"

namespace {

// Every letter 5 pixels wide except the space, 1; line height 9.
bool glyph(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t) {
    *dsc = {};
    dsc->resolved_font = font;
    dsc->adv_w = letter == ' ' ? 1 : 5;
    dsc->box_w = 0;
    dsc->box_h = 0;
    return true;
}
const void* no_bitmap(lv_font_glyph_dsc_t*, lv_draw_buf_t*) { return nullptr; }
lv_font_t narrow_space_font() {
    lv_font_t font{};
    font.get_glyph_dsc = glyph;
    font.get_glyph_bitmap = no_bitmap;
    font.line_height = 9;
    font.base_line = 2;
    return font;
}

// A label of `width` pixels (no padding) in the narrow-space font, on a
// display of its own; `body` runs with it.
void with_label(int32_t width, const std::function<void(lv_obj_t*)>& body, DeviceRunOptions options = {}) {
    device_run(
        [&] {
            static lv_font_t font = narrow_space_font();
            lv_init();
            lv_log_register_print_cb(gui_log_callback);
            lv_display_t* display = lv_display_create(160, 80);
            lv_obj_t* label = lv_label_create(lv_display_get_screen_active(display));
            lv_obj_set_style_text_font(label, &font, 0);
            lv_obj_set_style_pad_all(label, 0, 0);
            lv_obj_set_width(label, width);
            lv_label_set_text(label, "a long text that scrolls round");
            lv_refr_now(display);
            body(label);
        },
        options);
}

int style_changes;
void count_style_changes(lv_event_t*) { style_changes++; }

}  // namespace

TEST(LabelExt, ScrollDurationIsDistanceOverSpeedAndRestartsOnlyOnAChange) {
    const struct {
        int32_t width;
        uint32_t px_per_min;
        uint32_t duration_ms;
    } cases[] = {
        {97, 6000, 1000},          // 97 + three 1-pixel spaces = 100 pixels
        {97, 1, 6000000},          // no 32-bit product in the way
        {157, 7, 1371428},         // 160 x 60000 / 7, rounded down
    };
    for(const auto& c : cases) {
        with_label(c.width, [&](lv_obj_t* label) {
            lv_obj_add_event_cb(label, count_style_changes, LV_EVENT_STYLE_CHANGED, nullptr);
            style_changes = 0;
            lv_label_ext_set_anim_speed(label, c.px_per_min);
            EXPECT_EQ(lv_obj_get_style_anim_duration(label, LV_PART_MAIN), c.duration_ms) << c.width;
            EXPECT_GE(style_changes, 1) << "the scroll restarts on a new duration";
            const int after_first = style_changes;
            lv_label_ext_set_anim_speed(label, c.px_per_min);
            EXPECT_EQ(style_changes, after_first) << "the same duration again changes nothing";
        });
    }
}

TEST(LabelExt, MaxLinesCapsTheHeightAtWholeLinesAndTheirSpacing) {
    with_label(40, [](lv_obj_t* label) {
        lv_label_ext_set_max_lines(label, 1);
        EXPECT_EQ(lv_obj_get_style_max_height(label, LV_PART_MAIN), 9);
        lv_obj_set_style_text_line_space(label, 2, 0);
        lv_label_ext_set_max_lines(label, 3);
        EXPECT_EQ(lv_obj_get_style_max_height(label, LV_PART_MAIN), 3 * 9 + 2 * 2);
        lv_label_set_long_mode(label, LV_LABEL_LONG_WRAP);
        lv_refr_now(nullptr);
        EXPECT_EQ(lv_obj_get_height(label), 31) << "the wrapped text is cut to three lines";
    });
}

TEST(LabelExt, ZeroOrNullArgumentsStopTheSystem) {
    const struct {
        const char* name;
        std::function<void(lv_obj_t*)> call;
        const char* crash;  // in the crash report
        const char* log;    // in the log, or null
    } cases[] = {
        {"speed 0", [](lv_obj_t* l) { lv_label_ext_set_anim_speed(l, 0); }, "yora_check failed", nullptr},
        {"0 lines", [](lv_obj_t* l) { lv_label_ext_set_max_lines(l, 0); }, "yora_check failed", nullptr},
        {"speed of no label", [](lv_obj_t*) { lv_label_ext_set_anim_speed(nullptr, 10); }, "Toolkit assertion",
         "Asserted at expression: label != NULL (NULL pointer)"},
        {"lines of no label", [](lv_obj_t*) { lv_label_ext_set_max_lines(nullptr, 2); }, "Toolkit assertion",
         "Asserted at expression: label != NULL (NULL pointer)"},
    };
    for(const auto& c : cases) {
        DeviceRunOptions options;
        options.expect = SimKernelEndRestarted;
        std::string log;
        options.on_log = [&](std::string_view text) { log += text; };
        with_label(40, c.call, options);
        EXPECT_NE(log.find(c.crash), std::string::npos) << c.name;
        if(c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.name;
        }
    }
}
