// The bar widget.
#include "lv_internal.h"

namespace {

// Draws a horizontal bar whose indicator grows from the left with a value held inside a range. The
// setters clamp and store the value, then invalidate the object; the later main draw event
// computes the indicator from the stored numbers. Constructor defaults are a range of 0 to 100 and
// a value of 0.
void bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* bar = (lv_bar_t*)obj;
    bar->min_value = 0;
    bar->max_value = 100;
    bar->cur_value = 0;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CHECKABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

void draw_indicator(lv_obj_t* obj, lv_layer_t* layer) {
    auto* bar = (lv_bar_t*)obj;
    int32_t range = bar->max_value - bar->min_value;
    // Equal limits would divide by zero below, so no indicator is drawn.
    if(range <= 0) return;
    lv_area_t track = obj->coords;
    track.x1 += lv_obj_get_style_pad_left(obj, LV_PART_MAIN);
    track.x2 -= lv_obj_get_style_pad_right(obj, LV_PART_MAIN);
    track.y1 += lv_obj_get_style_pad_top(obj, LV_PART_MAIN);
    track.y2 -= lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN);
    int32_t w = lv_area_get_width(&track);
    // A track 200 wide with range 0 to 100 and value 50 fills 100 pixels; as x2 is inclusive, it
    // ends at x1 + 99.
    int32_t fill = (int32_t)((int64_t)w * (bar->cur_value - bar->min_value) / range);
    if(fill <= 0) return;
    lv_area_t ind = track;
    ind.x2 = ind.x1 + fill - 1;
    lv_draw_rect_dsc_t dsc;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &dsc);
    lv_draw_rect(layer, &dsc, &ind);
}

void bar_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base class handles the event first, so the indicator lands on top of its background; any
    // other result ends handling here.
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) == LV_EVENT_DRAW_MAIN)
        draw_indicator(lv_event_get_current_target_obj(e), lv_event_get_layer(e));
}

}  // namespace

const lv_obj_class_t lv_bar_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = bar_constructor,
    .destructor_cb = nullptr,
    .event_cb = bar_event,
    .user_data = nullptr,
    .name = "bar",
    .width_def = 200,
    .height_def = 10,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_bar_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t* lv_bar_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// The animation argument is ignored: the value changes at once.
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t) {
    auto* bar = (lv_bar_t*)obj;
    if(value < bar->min_value) value = bar->min_value;
    if(value > bar->max_value) value = bar->max_value;
    if(value == bar->cur_value) return;
    bar->cur_value = value;
    lv_obj_invalidate(obj);
}

void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max) {
    auto* bar = (lv_bar_t*)obj;
    bar->min_value = min < max ? min : max;
    bar->max_value = min < max ? max : min;
    // Brings the old value inside the new limits. The call returns early when the value still
    // fits, so the invalidate below is needed to redraw the new proportion.
    lv_bar_set_value(obj, bar->cur_value, LV_ANIM_OFF);
    lv_obj_invalidate(obj);
}

int32_t lv_bar_get_value(const lv_obj_t* obj) {
    return ((const lv_bar_t*)obj)->cur_value;
}
