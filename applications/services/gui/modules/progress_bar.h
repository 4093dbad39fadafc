// A progress bar: a track (the bar itself) and a fill child whose width is
// the value's percentage of the bar. The themes give both their looks.
#pragma once
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    Widget base;
    lv_obj_t* bar;  // the fill, class progress_bar_fill_lvgl_class
} ProgressBar;

extern const lv_obj_class_t progress_bar_lvgl_class;
extern const lv_obj_class_t progress_bar_fill_lvgl_class;

ProgressBar* progress_bar_alloc(Widget* parent);
Widget* progress_bar_get_base(ProgressBar* bar);
// Fill width = `value` % of the bar (the toolkit's percentage, also outside
// 0..100), full height.
void progress_bar_set_value(ProgressBar* bar, int32_t value);

#ifdef __cplusplus
}
#endif
