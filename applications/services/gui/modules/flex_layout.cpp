/*
 * Fixes the direction of a flex container at creation and stretches children across it as they
 * arrive. Allocation sets the flow before the caller can add a child, because the child-created
 * event reads it to choose between width and height. Reversing and wrapping change their own bits
 * alone, so a column stays a column.
 */
#include "flex_layout.h"

#include "check.h"
#include "widget_i.h"

namespace {

bool is_column(const lv_obj_t* obj) {
    return (lv_obj_get_style_flex_flow(obj, 0) & _LV_FLEX_COLUMN) != 0;
}

void flex_layout_event(const lv_obj_class_t*, lv_event_t* e) {
    if(lv_obj_event_base(&flex_layout_lvgl_class, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) != LV_EVENT_CHILD_CREATED) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    auto* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    // Creation of a deeper descendant can be reported here too; only direct children are
    // stretched.
    if(!child || lv_obj_get_parent(child) != obj) return;
    if(is_column(obj))
        lv_obj_set_width(child, LV_PCT(100));
    else
        lv_obj_set_height(child, LV_PCT(100));
}

void set_flow_bit(FlexLayout* layout, uint32_t bit, bool on) {
    yora_check(layout);
    // The flow is read back so that the other bits survive. In LVGL column is 1, wrap 4 and
    // reverse 8: a wrapped column is 5, becomes 13 when reversed and 9 once wrap is cleared.
    uint32_t flow = lv_obj_get_style_flex_flow(&layout->base.base, 0);
    flow = on ? (flow | bit) : (flow & ~bit);
    lv_obj_set_flex_flow(&layout->base.base, (lv_flex_flow_t)flow);
}

}  // namespace

constinit const lv_obj_class_t flex_layout_lvgl_class = widget_class_make({
    .base = &widget_lvgl_class,
    .name = "widget-flex-layout",
    .width = LV_PCT(100),
    .height = LV_PCT(100),
    .instance_size = sizeof(FlexLayout),
    .event = flex_layout_event,
});

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    yora_check(parent);
    yora_check(type == FlexLayoutTypeRow || type == FlexLayoutTypeColumn);
    lv_obj_t* obj = widget_create(&flex_layout_lvgl_class, &parent->base);
    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(obj, type == FlexLayoutTypeColumn ? LV_FLEX_FLOW_COLUMN : LV_FLEX_FLOW_ROW);
    return reinterpret_cast<FlexLayout*>(obj);
}

Widget* flex_layout_get_base(FlexLayout* layout) {
    yora_check(layout);
    return &layout->base;
}

void flex_layout_free(FlexLayout* layout) {
    yora_check(layout);
    lv_obj_delete(&layout->base.base);
}

void flex_layout_set_spacing(FlexLayout* layout, int32_t px) {
    yora_check(layout);
    widget_set_flex_spacing(&layout->base.base, px);
}

void flex_layout_set_align(FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross,
                           FlexLayoutAlign track_cross) {
    yora_check(layout);
    // LVGL places items within a track at start, end or center only; the spacing values suit just
    // the other two arguments.
    yora_check((uint32_t)cross <= FlexLayoutAlignCenter);
    lv_obj_set_flex_align(&layout->base.base, (lv_flex_align_t)main, (lv_flex_align_t)cross,
                          (lv_flex_align_t)track_cross);
}

void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow) {
    yora_check(layout);
    yora_check(child);
    if(lv_obj_get_parent(&child->base) != &layout->base.base) return;
    // Grow values share the free space along the flow: children with 1 and 2 get one and two
    // thirds of it, and 0 turns growing off.
    lv_obj_set_flex_grow(&child->base, grow);
}

void flex_layout_set_reverse(FlexLayout* layout, bool reverse) {
    set_flow_bit(layout, _LV_FLEX_REVERSE, reverse);
}

void flex_layout_set_wrap(FlexLayout* layout, bool wrap) {
    set_flow_bit(layout, _LV_FLEX_WRAP, wrap);
}
