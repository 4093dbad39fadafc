// A text view. The label keeps its own copy of the text and shows it
// without a further copy; fonts come from the font registry by path.
#pragma once
#include "font_registry.h"
#include "widget.h"
#include "yora_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    Widget base;
    lv_obj_t* label;  // the inner toolkit label
    YoraString* text;
    FontRegistry* font_registry;
    const lv_font_t* loaded_font;          // taken by label_set_font, or null
    lv_anim_t long_content_anim_template;  // the scrolling long modes' animation
} Label;

extern const lv_obj_class_t label_lvgl_class;

Label* label_alloc(Widget* parent);
Widget* label_get_base(Label* label);
// `text` (non-null) is copied.
void label_set_text(Label* label, const char* text);
void label_set_text_fmt(Label* label, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Text colour r, g, b; text opacity a.
void label_set_text_color(Label* label, Color color);
// Gives the previous font back to the registry and takes the font of
// `font_path` (the registry's default when it cannot be loaded).
void label_set_font(Label* label, const char* font_path);
void label_set_line_spacing(Label* label, int32_t spacing);
void label_set_text_align(Label* label, lv_text_align_t align);
void label_set_long_content_mode(Label* label, lv_label_long_mode_t mode);
void label_set_long_content_anim_start_delay(Label* label, uint32_t delay_ms);
void label_set_long_content_anim_repeat_delay(Label* label, uint32_t delay_ms);

#ifdef __cplusplus
}
#endif
