/*
 * Displays text through an inner LVGL label that fills or follows an outer widget. The text lives
 * in the label's own string and the inner label only points at it, so a setter changes the string
 * and then calls show_text. Colour, font, spacing and alignment are set on the outer object and
 * reach the inner one by style inheritance, while the long mode and its animation act on the inner
 * label directly. The font registry record stays open from constructor to destructor.
 */
#include "label.h"

#include <stdarg.h>

#include "check.h"
#include "record.h"
#include "widget_i.h"

namespace {

Label* as_label(lv_obj_t* obj) {
    return reinterpret_cast<Label*>(obj);
}

// Must follow each change of the string: its buffer may have moved, and LVGL measures and redraws
// the text only when it is set again.
void show_text(Label* label) {
    lv_label_set_text_static(label->label, yora_string_get_cstr(label->text));
}

// The animation style keeps a pointer to the template, so a changed
// template is handed over again to take effect.
void apply_anim_template(Label* label) {
    lv_obj_set_style_anim(label->label, &label->long_content_anim_template, 0);
}

// loaded_font is not set here, so the null tests on it count on the instance memory starting
// zeroed.
void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Label* label = as_label(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    label->font_registry = static_cast<FontRegistry*>(yora_record_open(RECORD_FONT_REGISTRY));
    lv_anim_t* a = &label->long_content_anim_template;
    lv_anim_init(a);
    lv_anim_set_delay(a, 0);
    lv_anim_set_repeat_delay(a, 0);
    lv_anim_set_repeat_count(a, LV_ANIM_REPEAT_INFINITE);
    label->label = lv_label_create(obj);
    // The theme styles the inner label as a plain object; its looks are the
    // view's (the theme's label style and label_set_text_color), inherited.
    lv_obj_remove_style_all(label->label);
    // Has to come after lv_obj_remove_style_all, which removes local styles too and would take the
    // animation with it.
    apply_anim_template(label);
    label->text = yora_string_alloc();
    show_text(label);
}

// The inner label, a child, is deleted by LVGL before this runs, so the string can go. The font is
// given back while the registry record is still open.
void label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Label* label = as_label(obj);
    if(label->loaded_font) font_registry_unload_font(label->font_registry, label->loaded_font);
    label->loaded_font = nullptr;
    yora_string_free(label->text);
    label->text = nullptr;
    yora_record_close(RECORD_FONT_REGISTRY);
}

// A label whose size is set (or grown by a flex layout) wraps, cuts or
// scrolls its text inside that size; one sized to content follows its text.
void fit_inner_label(Label* label) {
    // Each axis is judged by itself. With a width of 80 and a content height, the inner label gets
    // 100% width and content height: the text wraps within the width and the widget grows
    // downwards. w_layout and h_layout are set when a layout, such as flex grow, decides that
    // size.
    lv_obj_t* obj = &label->base.base;
    bool fixed_w = lv_obj_get_style_width(obj, 0) != LV_SIZE_CONTENT || obj->w_layout;
    bool fixed_h = lv_obj_get_style_height(obj, 0) != LV_SIZE_CONTENT || obj->h_layout;
    lv_obj_set_size(label->label, fixed_w ? LV_PCT(100) : LV_SIZE_CONTENT, fixed_h ? LV_PCT(100) : LV_SIZE_CONTENT);
}

void label_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base class handles the event first; any result but OK means the object may be gone and
    // must not be touched.
    if(lv_obj_event_base(&label_lvgl_class, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) == LV_EVENT_SIZE_CHANGED) fit_inner_label(as_label(lv_event_get_current_target_obj(e)));
}

}  // namespace

constinit const lv_obj_class_t label_lvgl_class = widget_class_make({
    .base = &widget_lvgl_class,
    .name = "widget-label",
    .width = LV_SIZE_CONTENT,
    .height = LV_SIZE_CONTENT,
    .instance_size = sizeof(Label),
    .constructor = label_constructor,
    .destructor = label_destructor,
    .event = label_event,
    .theme_inheritable = true,
});

Label* label_alloc(Widget* parent) {
    yora_check(parent);
    return as_label(widget_create(&label_lvgl_class, &parent->base));
}

Widget* label_get_base(Label* label) {
    yora_check(label);
    return &label->base;
}

void label_set_text(Label* label, const char* text) {
    yora_check(label);
    yora_check(text);
    yora_string_set_str(label->text, text);
    show_text(label);
}

void label_set_text_fmt(Label* label, const char* format, ...) {
    yora_check(label);
    yora_check(format);
    va_list args;
    va_start(args, format);
    yora_string_vprintf(label->text, format, args);
    va_end(args);
    show_text(label);
}

void label_set_text_color(Label* label, Color color) {
    yora_check(label);
    lv_obj_set_style_text_color(&label->base.base, lv_color_make(color.r, color.g, color.b), 0);
    // Only the text fades: with a = 0 it is invisible but still takes up its space.
    lv_obj_set_style_text_opa(&label->base.base, color.a, 0);
}

// loaded_font records the one font to give back, so each load is matched by one unload, here or in
// the destructor. Asking for the same path again also returns the old font first.
void label_set_font(Label* label, const char* font_path) {
    yora_check(label);
    yora_check(font_path);
    if(label->loaded_font) font_registry_unload_font(label->font_registry, label->loaded_font);
    label->loaded_font = font_registry_load_font(label->font_registry, font_path);
    lv_obj_set_style_text_font(&label->base.base, label->loaded_font, 0);
}

void label_set_line_spacing(Label* label, int32_t spacing) {
    yora_check(label);
    lv_obj_set_style_text_line_space(&label->base.base, spacing, 0);
}

void label_set_text_align(Label* label, lv_text_align_t align) {
    yora_check(label);
    lv_obj_set_style_text_align(&label->base.base, align, 0);
}

// Matters once the inner label is bound to a size by fit_inner_label; a label sized to its content
// has room for its text.
void label_set_long_content_mode(Label* label, lv_label_long_mode_t mode) {
    yora_check(label);
    lv_label_set_long_mode(label->label, mode);
}

// Waits before the first run only; the pause between later runs is the repeat delay. Both start at
// 0.
void label_set_long_content_anim_start_delay(Label* label, uint32_t delay_ms) {
    yora_check(label);
    lv_anim_set_delay(&label->long_content_anim_template, delay_ms);
    apply_anim_template(label);
}

void label_set_long_content_anim_repeat_delay(Label* label, uint32_t delay_ms) {
    yora_check(label);
    lv_anim_set_repeat_delay(&label->long_content_anim_template, delay_ms);
    apply_anim_template(label);
}
