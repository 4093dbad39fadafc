/*
 * Draws progress as a child object stretched over part of its parent. The constructor creates the
 * fill at 0% width, and progress_bar_set_value then only changes that width.
 */
#include "progress_bar.h"

#include "check.h"
#include "widget_i.h"

namespace {

void progress_bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* bar = reinterpret_cast<ProgressBar*>(obj);
    // LVGL creates an object in two steps: this one allocates it under its parent, and the init
    // call applies the theme and runs the constructors.
    bar->bar = lv_obj_class_create_obj(&progress_bar_fill_lvgl_class, obj);
    lv_obj_class_init_obj(bar->bar);
}

}  // namespace

constinit const lv_obj_class_t progress_bar_lvgl_class = widget_class_make({
    .base = &widget_lvgl_class,
    .name = "widget-progress-bar",
    .width = LV_PCT(100),
    .height = LV_PCT(100),
    .instance_size = sizeof(ProgressBar),
    .constructor = progress_bar_constructor,
});

constinit const lv_obj_class_t progress_bar_fill_lvgl_class = widget_class_make({
    .base = &lv_obj_class,
    .name = "widget-progress-bar-fill",
    .width = LV_PCT(0),
    .height = LV_PCT(100),
    .instance_size = sizeof(lv_obj_t),
});

ProgressBar* progress_bar_alloc(Widget* parent) {
    yora_check(parent);
    return reinterpret_cast<ProgressBar*>(widget_create(&progress_bar_lvgl_class, &parent->base));
}

Widget* progress_bar_get_base(ProgressBar* bar) {
    yora_check(bar);
    return &bar->base;
}

void progress_bar_set_value(ProgressBar* bar, int32_t value) {
    yora_check(bar);
    // A value of 25 in a bar with 200 pixels inside its padding gives a fill of 50. Being a
    // percentage, it follows later size changes of the bar without another call.
    lv_obj_set_size(bar->bar, LV_PCT(value), LV_PCT(100));
}
