/*
 * Wraps one LVGL object whose flow, alignment and gap are set as local styles. A new box is given
 * no layout here; flex_box_set_flow switches it to flex and has to run before flex_box_set_align,
 * which checks for that.
 */
#include "flex_box.h"

#include "check.h"
#include "widget_i.h"

constinit const lv_obj_class_t flex_box_lvgl_class = widget_class_make({
    .base = &widget_lvgl_class,
    .name = "widget-flex-box",
    .width = LV_SIZE_CONTENT,
    .height = LV_SIZE_CONTENT,
    .instance_size = sizeof(FlexBox),
});

FlexBox* flex_box_alloc(Widget* parent) {
    yora_check(parent);
    return reinterpret_cast<FlexBox*>(widget_create(&flex_box_lvgl_class, &parent->base));
}

Widget* flex_box_get_base(FlexBox* box) {
    yora_check(box);
    return &box->base;
}

void flex_box_free(FlexBox* box) {
    yora_check(box);
    lv_obj_delete(&box->base.base);
}

void flex_box_set_flow(FlexBox* box, FlexBoxFlow flow) {
    yora_check(box);
    yora_check(flow == FlexBoxFlowRow || flow == FlexBoxFlowColumn);
    lv_obj_set_layout(&box->base.base, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(&box->base.base, flow == FlexBoxFlowColumn ? LV_FLEX_FLOW_COLUMN : LV_FLEX_FLOW_ROW);
}

void flex_box_set_align(FlexBox* box, FlexBoxAlign main, FlexBoxAlign cross) {
    yora_check(box);
    // The unsigned cast also rejects negative values. Start 0, end 1 and center 2 equal LVGL's own
    // numbers, so the casts below need no mapping.
    yora_check((uint32_t)main <= FlexBoxAlignCenter);
    yora_check((uint32_t)cross <= FlexBoxAlignCenter);
    lv_obj_t* obj = &box->base.base;
    yora_check(lv_obj_get_style_layout(obj, 0) == LV_LAYOUT_FLEX);
    lv_obj_set_style_flex_main_place(obj, (lv_flex_align_t)main, 0);
    lv_obj_set_style_flex_cross_place(obj, (lv_flex_align_t)cross, 0);
}

void flex_box_set_spacing(FlexBox* box, int32_t px) {
    yora_check(box);
    widget_set_flex_spacing(&box->base.base, px);
}
