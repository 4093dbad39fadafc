/*
 * Builds one fixed picture on a display's active screen. The box helper makes opaque rectangles,
 * which the builder then restyles, and the label takes its font and colour from the screen by
 * inheritance. The display must exist already, and everything fits within 72 x 16 pixels.
 */
#include "toolkit_scene.h"

#include "test_font.h"

namespace {

lv_obj_t* box(lv_obj_t* parent, int x, int y, int w, int h, uint32_t rgb) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_set_pos(o, x, y);
    lv_obj_set_size(o, w, h);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(o, lv_color_hex(rgb), 0);
    return o;
}

}  // namespace

void toolkit_scene_build(lv_display_t* disp) {
    lv_obj_t* scr = lv_display_get_screen_active(disp);
    lv_obj_set_style_text_font(scr, &toolkit_test_font, 0);
    lv_obj_set_style_text_color(scr, lv_color_hex(0xFFFFFF), 0);
    lv_obj_t* round = box(scr, 1, 1, 20, 12, 0x2040FF);
    lv_obj_set_style_radius(round, 4, 0);
    lv_obj_set_style_border_width(round, 1, 0);
    lv_obj_set_style_border_color(round, lv_color_hex(0xFFFF00), 0);
    lv_obj_t* grad = box(scr, 24, 2, 30, 6, 0x104224);
    lv_obj_set_style_bg_grad_dir(grad, LV_GRAD_DIR_HOR, 0);
    lv_obj_set_style_bg_grad_color(grad, lv_color_hex(0x16A34A), 0);
    lv_obj_set_style_bg_opa(grad, LV_OPA_70, 0);
    lv_obj_t* label = lv_label_create(scr);
    lv_label_set_text(label, "42% ok");
    lv_obj_set_pos(label, 24, 8);
    lv_obj_t* bar = lv_bar_create(scr);
    lv_obj_set_pos(bar, 56, 2);
    lv_obj_set_size(bar, 14, 4);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0xFF8000), LV_PART_INDICATOR);
    // With the default range of 0 to 100 this fills 60%. Animation is off so that the first frame
    // already shows the final length.
    lv_bar_set_value(bar, 60, LV_ANIM_OFF);
}
