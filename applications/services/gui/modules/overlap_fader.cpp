/*
 * Lays a black gradient against one side of a target and keeps it placed through the next layout
 * pass. overlap_fader_align_to picks the look of the side, aligns at once and then registers a
 * one-time callback on an ancestor that has a layout. layout_parent is non-null exactly while that
 * callback is registered, which lets a new alignment or the destructor cancel it.
 */
#include "overlap_fader.h"

#include "check.h"
#include "widget_i.h"

namespace {

// One row of kSides, which is indexed by the OverlapFaderSide value, so rows and enum must keep
// the same order.
struct SideLook {
    lv_align_t alignment;
    lv_grad_dir_t direction;
    lv_opa_t first;  // opacity at the start of the strip (left or top)
    lv_opa_t last;
};

// Opaque where the strip touches the target.
constexpr SideLook kSides[] = {
    {LV_ALIGN_OUT_LEFT_MID, LV_GRAD_DIR_HOR, LV_OPA_TRANSP, LV_OPA_COVER},
    {LV_ALIGN_OUT_RIGHT_MID, LV_GRAD_DIR_HOR, LV_OPA_COVER, LV_OPA_TRANSP},
    {LV_ALIGN_OUT_TOP_MID, LV_GRAD_DIR_VER, LV_OPA_TRANSP, LV_OPA_COVER},
    {LV_ALIGN_OUT_BOTTOM_MID, LV_GRAD_DIR_VER, LV_OPA_COVER, LV_OPA_TRANSP},
};

OverlapFader* as_fader(lv_obj_t* obj) {
    return reinterpret_cast<OverlapFader*>(obj);
}

// Sets a position once and does not track the target. A strip 10 wide on the left of a target at x
// = 50 covers x 40 to 49.
void align_now(OverlapFader* fader) {
    lv_obj_align_to(&fader->base.base, fader->target, fader->alignment, 0, 0);
}

void layout_changed_once(lv_event_t* e) {
    OverlapFader* fader = as_fader(static_cast<lv_obj_t*>(lv_event_get_user_data(e)));
    lv_obj_t* parent = fader->layout_parent;
    // The wait is ended before aligning, because lv_obj_align_to updates the layout itself and
    // could raise this event again.
    fader->layout_parent = nullptr;
    lv_obj_remove_event_cb_with_user_data(parent, layout_changed_once, fader);
    align_now(fader);
}

void drop_layout_wait(OverlapFader* fader) {
    if(!fader->layout_parent) return;
    // Matching on the fader as well keeps the callbacks of other faders waiting on the same
    // ancestor.
    lv_obj_remove_event_cb_with_user_data(fader->layout_parent, layout_changed_once, fader);
    fader->layout_parent = nullptr;
}

void overlap_fader_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_add_flag(obj, LV_OBJ_FLAG_FLOATING);
    // The gradient stops' opacities are scaled by the background opacity, so it has to be full.
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
}

void overlap_fader_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    drop_layout_wait(as_fader(obj));
}

}  // namespace

constinit const lv_obj_class_t overlap_fader_lvgl_class = widget_class_make({
    .base = &widget_lvgl_class,
    .name = "overlap-fader",
    .width = LV_PCT(100),
    .height = LV_PCT(100),
    .instance_size = sizeof(OverlapFader),
    .constructor = overlap_fader_constructor,
    .destructor = overlap_fader_destructor,
});

OverlapFader* overlap_fader_alloc(Widget* parent) {
    yora_check(parent);
    OverlapFader* fader = as_fader(widget_create(&overlap_fader_lvgl_class, &parent->base));
    fader->target = nullptr;
    fader->layout_parent = nullptr;
    return fader;
}

Widget* overlap_fader_get_base(OverlapFader* fader) {
    yora_check(fader);
    return &fader->base;
}

void overlap_fader_align_to(OverlapFader* fader, Widget* target, OverlapFaderSide side) {
    yora_check(fader);
    yora_check(target);
    // The cast turns a negative value into a large one, so a single comparison guards both ends of
    // the table.
    yora_check((uint32_t)side <= OverlapFaderSideBottom);
    drop_layout_wait(fader);
    const SideLook& look = kSides[side];
    fader->target = &target->base;
    fader->alignment = look.alignment;
    // The style keeps a pointer to the gradient, so it lives in the fader and not on the stack.
    lv_grad_dsc_t& grad = fader->gradient_dscriptor;
    grad.dir = look.direction;
    grad.stops_count = 2;
    grad.stops[0] = {lv_color_black(), look.first, 0};
    grad.stops[1] = {lv_color_black(), look.last, 255};
    lv_obj_set_style_bg_grad(&fader->base.base, &grad, 0);
    align_now(fader);

    // Registered after the alignment above, whose own layout update could otherwise use up the
    // single wait. Without a laid-out ancestor no callback is needed.
    for(lv_obj_t* a = lv_obj_get_parent(fader->target); a; a = lv_obj_get_parent(a)) {
        if(lv_obj_get_style_layout(a, 0) != LV_LAYOUT_NONE) {
            fader->layout_parent = a;
            lv_obj_add_event_cb(a, layout_changed_once, LV_EVENT_LAYOUT_CHANGED, fader);
            break;
        }
    }
}

void overlap_fader_realign(OverlapFader* fader) {
    yora_check(fader);
    yora_check(fader->target);
    align_now(fader);
}
