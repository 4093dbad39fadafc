/*
 * Defines two LVGL classes, sized to their content, that add no data or behaviour to their bases:
 * they exist as separate classes so that a theme can tell them apart.
 */
#include "title_card.h"

#include "widget_i.h"

constinit const lv_obj_class_t title_card_label_lvgl_class = widget_class_make({
    .base = &lv_label_class,
    .name = "title-card-label",
    .width = LV_SIZE_CONTENT,
    .height = LV_SIZE_CONTENT,
    .instance_size = sizeof(lv_label_t),
});

constinit const lv_obj_class_t title_card_container_lvgl_class = widget_class_make({
    .base = &widget_lvgl_class,
    .name = "title-card-container",
    .width = LV_SIZE_CONTENT,
    .height = LV_SIZE_CONTENT,
    .instance_size = sizeof(Widget),
});
