/*
 * Builds a scrollable column of text rows on top of the shared menu base. The menu base keeps the
 * focus and reads the keys, while the code here makes the rows, restyles them when focus events
 * arrive and runs the focused row's callback. Input comes in through the class data, goes to
 * menu_base_input and returns to run_submenu_item with the focused object. Rows are LVGL children
 * of the submenu, so deleting or cleaning the submenu deletes them too.
 */
#include "submenu.h"

#include <initializer_list>

#include "check.h"
#include "lv_label_ext.h"
#include "menu_base_i.h"
#include "widget_i.h"

namespace {

constexpr uint32_t kScrollPxPerMin = 1000;

// The cast holds because the LVGL object is the first member all the way down: Submenu, MenuBase,
// Widget, lv_obj_t.
Submenu* as_submenu(lv_obj_t* obj) {
    return reinterpret_cast<Submenu*>(obj);
}

// Fills in timing only. The template is never started itself: each item's label refers to it
// through its anim style, and LVGL takes the delays and repeat count from there when the label
// scrolls.
void submenu_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_anim_t* a = &as_submenu(obj)->label_anim_template;
    lv_anim_init(a);
    lv_anim_set_delay(a, 1000);
    lv_anim_set_repeat_delay(a, 2500);
    lv_anim_set_repeat_count(a, LV_ANIM_REPEAT_INFINITE);
}

void set_label_focused(SubmenuItem* item, bool focused) {
    // LVGL children do not take over their parent's state, so each part gets the focused state
    // itself.
    for(lv_obj_t* part : {item->cursor, item->label, item->label_right})
        lv_obj_set_state(part, LV_STATE_FOCUSED, focused);
    if(focused) {
        lv_label_set_long_mode(item->label, LV_LABEL_LONG_SCROLL_CIRCULAR);
        // The label's size must be current before the speed is set, since the scroll distance
        // follows from it.
        lv_obj_update_layout(item->label);
        lv_label_ext_set_anim_speed(item->label, kScrollPxPerMin);
    } else {
        lv_label_set_long_mode(item->label, LV_LABEL_LONG_CLIP);
    }
}

void submenu_item_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base class handles the event first; any result but OK means the object may be gone, so
    // the item is not touched after it.
    if(lv_obj_event_base(&submenu_item_lvgl_class, e) != LV_RESULT_OK) return;
    SubmenuItem* item = reinterpret_cast<SubmenuItem*>(lv_event_get_current_target_obj(e));
    lv_event_code_t code = lv_event_get_code(e);
    if(code == LV_EVENT_FOCUSED) set_label_focused(item, true);
    if(code == LV_EVENT_DEFOCUSED) set_label_focused(item, false);
}

void submenu_item_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    SubmenuItem* item = reinterpret_cast<SubmenuItem*>(obj);
    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    // The row itself must not scroll; scroll-on-focus is meant to move the list that holds it.
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    item->cursor = widget_create(&submenu_cursor_lvgl_class, obj);
    lv_label_set_text_static(item->cursor, "\xE2\x96\xB6");  // ▶
    item->label = widget_plain_label(obj);
    lv_obj_set_flex_grow(item->label, 1);
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_CLIP);
    item->label_right = widget_plain_label(obj);
    // Outside the flex flow the value takes no width from the label, which grows to the full rest
    // of the row, so a long label can run beneath it.
    lv_obj_add_flag(item->label_right, LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_align(item->label_right, LV_ALIGN_RIGHT_MID, 0, 0);
}

// Does nothing when no item is focused or the item was added without a callback.
void run_submenu_item(lv_obj_t* focused) {
    SubmenuItem* item = reinterpret_cast<SubmenuItem*>(focused);
    if(item && item->callback) item->callback(item->context, item->index);
}

// Both style slots and the thumb drawer are null, so widget_style and the scrollbar code go on to
// the base classes for them.
const WidgetClassData submenu_data = {submenu_input_callback, {nullptr, nullptr}, nullptr};

}  // namespace

constinit const lv_obj_class_t submenu_lvgl_class = widget_class_make({
    .base = &menu_base_lvgl_class,
    .name = "widget-submenu",
    .width = LV_PCT(100),
    .height = LV_PCT(100),
    .instance_size = sizeof(Submenu),
    .constructor = submenu_constructor,
    .data = &submenu_data,
});

constinit const lv_obj_class_t submenu_item_lvgl_class = widget_class_make({
    .base = &lv_obj_class,
    .name = "submenu-item",
    .width = LV_PCT(100),
    .height = LV_SIZE_CONTENT,
    .instance_size = sizeof(SubmenuItem),
    .constructor = submenu_item_constructor,
    .event = submenu_item_event,
});

constinit const lv_obj_class_t submenu_cursor_lvgl_class = widget_label_class_make("submenu-cursor");

bool submenu_input_callback(Widget* widget, const InputEvent* event) {
    yora_check(widget);
    yora_check(event);
    return menu_base_input(reinterpret_cast<MenuBase*>(widget), event, run_submenu_item);
}

Submenu* submenu_alloc(Widget* parent) {
    yora_check(parent);
    return as_submenu(widget_create(&submenu_lvgl_class, &parent->base));
}

// Deletes the items along with the submenu, so SubmenuItem pointers kept by the caller end here.
void submenu_free(Submenu* submenu) {
    yora_check(submenu);
    lv_obj_delete(&submenu->base.base.base);
}

Widget* submenu_get_base(Submenu* submenu) {
    yora_check(submenu);
    return &submenu->base.base;
}

SubmenuItem* submenu_add_item(Submenu* submenu, const char* label, const char* label_right,
                              SubmenuItemCallback callback, void* context) {
    yora_check(submenu);
    yora_check(label);
    lv_obj_t* obj = widget_create(&submenu_item_lvgl_class, &submenu->base.base.base);
    SubmenuItem* item = reinterpret_cast<SubmenuItem*>(obj);
    item->callback = callback;
    item->context = context;
    // The style keeps a pointer to the template, not a copy. It lives in the submenu, which
    // outlasts its items.
    lv_obj_set_style_anim(item->label, &submenu->label_anim_template, 0);
    lv_label_set_text(item->label, label);
    lv_label_set_text(item->label_right, label_right ? label_right : "");
    // Joins the focus group last: if this focuses the item, the focus event finds its text and
    // scroll timing in place.
    item->index = menu_base_add(&submenu->base, obj);
    return item;
}

// The submenu stays usable and can be filled again, but item pointers from before are dead.
void submenu_reset(Submenu* submenu) {
    yora_check(submenu);
    lv_obj_clean(&submenu->base.base.base);
}

uint32_t submenu_get_selected_item_index(Submenu* submenu) {
    yora_check(submenu);
    SubmenuItem* item = reinterpret_cast<SubmenuItem*>(menu_base_focused(&submenu->base));
    // A result of 0 does not prove that an item exists, as an empty submenu gives it too.
    return item ? item->index : 0;
}

void submenu_set_selected_item_index(Submenu* submenu, uint32_t index) {
    yora_check(submenu);
    menu_base_select(&submenu->base, index);
}
