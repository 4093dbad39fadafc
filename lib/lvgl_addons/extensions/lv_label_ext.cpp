/*
 * Turns a scroll speed and a line count into the toolkit's own style properties, animation
 * duration and maximum height. Both are worked out from the label's font and size at the time of
 * the call, so a later change of either needs another call.
 */
#include "lv_label_ext.h"

#include "check.h"
#include "lv_assert.h"

namespace {
constexpr lv_style_selector_t kMainDefault = static_cast<lv_style_selector_t>(LV_PART_MAIN) | LV_STATE_DEFAULT;
}  // namespace

extern "C" {

void lv_label_ext_set_anim_speed(lv_obj_t* label, uint32_t px_per_min) {
    yora_check(px_per_min != 0);
    LV_ASSERT_NULL(label);
    const lv_font_t* font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    const int32_t space = font ? lv_font_get_glyph_width(font, ' ', ' ') : 0;
    const int32_t distance = lv_obj_get_content_width(label) + LV_LABEL_CIRCULAR_GAP_SPACES * space;
    // For example, 200 px at 6000 px a minute gives 200 * 60000 / 6000 = 2000 ms. The product is
    // 64-bit because it passes 32 bits above 71582 px.
    const uint64_t duration = static_cast<uint64_t>(distance > 0 ? distance : 0) * 60000U / px_per_min;
    const uint32_t duration_ms = duration > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(duration);
    if(duration_ms == lv_obj_get_style_anim_duration(label, LV_PART_MAIN)) return;
    lv_obj_set_style_anim_duration(label, duration_ms, kMainDefault);
    lv_obj_send_event(label, LV_EVENT_STYLE_CHANGED, nullptr);
}

void lv_label_ext_set_max_lines(lv_obj_t* label, uint32_t max_lines) {
    yora_check(max_lines != 0);
    LV_ASSERT_NULL(label);
    const lv_font_t* font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    const int32_t line_height = font ? lv_font_get_line_height(font) : 0;
    const int32_t line_space = lv_obj_get_style_text_line_space(label, LV_PART_MAIN);
    const int32_t lines = static_cast<int32_t>(max_lines);
    // Spacing counts only between lines: 3 lines of 16 px with 2 px spacing give 3 * 16 + 2 * 2 =
    // 52 px.
    lv_obj_set_style_max_height(label, lines * line_height + (lines - 1) * line_space,
                                kMainDefault);
}

}  // extern "C"
