// A dialog: an optional icon, a main and a sub text, and up to two options
// the user picks with the keys (Up focuses the next option, Down the
// previous; Ok or Start choose the focused one). Its layout follows the
// flex flow the display's theme gives it: a column on the back, a row on
// the front.
#pragma once
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*DialogCallback)(uint8_t option_index, void* context);

typedef struct {
    lv_obj_t obj;
    lv_obj_t* label;  // the option's text, scrolling when long
    lv_obj_t* arrow;  // the cursor in front of it
    uint8_t index;
} DialogOption;

typedef struct {
    Widget base;
    lv_obj_t* icon;
    lv_obj_t* text_cont;
    lv_obj_t* text_main;
    lv_obj_t* text_sub;
    lv_obj_t* options_cont;
    lv_group_t* options_group;
    DialogOption* options[2];
    DialogCallback callback;
    void* context;
} Dialog;

extern const lv_obj_class_t dialog_lvgl_class;
extern const lv_obj_class_t dialog_text_lvgl_class;
extern const lv_obj_class_t dialog_text_sub_lvgl_class;
extern const lv_obj_class_t dialog_cursor_lvgl_class;
extern const lv_obj_class_t dialog_option_lvgl_class;

Dialog* dialog_alloc(Widget* parent);
void dialog_free(Dialog* dialog);
Widget* dialog_get_base(Dialog* dialog);
void dialog_set_text(Dialog* dialog, const char* text);
// Shown when not empty.
void dialog_set_text_sub(Dialog* dialog, const char* text);
// An image source, or null to hide the icon.
void dialog_set_icon(Dialog* dialog, const void* icon);
// One or two options (null for none); the first is focused.
void dialog_set_options(Dialog* dialog, const char* first, const char* second);
void dialog_set_option_colors(Dialog* dialog, Color text, Color background);
void dialog_select_option(Dialog* dialog, uint8_t index);
void dialog_set_callback(Dialog* dialog, DialogCallback callback, void* context);

bool dialog_input_callback(Widget* widget, const InputEvent* event);

#ifdef __cplusplus
}
#endif
