/*
 * Builds a vertical list of items whose selection is the focus of an LVGL group. Keys pass from
 * menu_input_callback to menu_base_input, which moves the focus or hands the focused item to a
 * function that runs its callback. A focus change sends an event to the item, which scrolls itself
 * into view and updates its parts. MenuBase holds the group, key handling and scrollbar thumb
 * apart from the item type, so other lists can use them with their own items. An item's index is
 * its position among the menu's children, so those children should be items only.
 */
#include "menu.h"

#include <initializer_list>

#include "check.h"
#include "menu_base_i.h"
#include "widget_i.h"

namespace {

MenuBase* as_base(lv_obj_t* obj) {
    return reinterpret_cast<MenuBase*>(obj);
}

// Scrolling to a focused item happens at once: a list on these displays
// is read item by item, never flicked.
void scroll_begin_instant(lv_event_t* e) {
    // A scroll without animation sends this event too, with a null parameter.
    if(lv_anim_t* a = lv_event_get_scroll_anim(e)) lv_anim_set_duration(a, 0);
}

void menu_base_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    MenuBase* menu = as_base(obj);
    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    menu->group = lv_group_create();
    lv_group_set_wrap(menu->group, false);
    lv_obj_add_event_cb(obj, scroll_begin_instant, LV_EVENT_SCROLL_BEGIN, nullptr);
}

// The items are deleted before this runs and have left the group by then, so it is empty when it
// goes.
void menu_base_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_group_delete(as_base(obj)->group);
    as_base(obj)->group = nullptr;
}


// LVGL does not pass a parent's state to its children by default, so each part is given the
// focused state itself for its styles to react. The animated icon is visible only while the item
// is focused and a file is set; losing focus pauses it.
void set_parts_state(MenuItem* item, bool focused) {
    for(lv_obj_t* part : {item->icon, &item->icon_animated->base.base, item->label, item->sublabel, item->arrow})
        lv_obj_set_state(part, LV_STATE_FOCUSED, focused);
    widget_set_visible(anim_player_get_base(item->icon_animated), focused && item->icon_animated->file);
    if(focused)
        anim_player_start(item->icon_animated);
    else
        anim_player_pause(item->icon_animated);
}

// The base handler, run first, is what scrolls a focused item into view, by way of the
// SCROLL_ON_FOCUS flag set in the constructor. Naming this class in the call makes LVGL continue
// with its base and not enter this handler again.
void menu_item_event(const lv_obj_class_t*, lv_event_t* e) {
    if(lv_obj_event_base(&menu_item_lvgl_class, e) != LV_RESULT_OK) return;
    MenuItem* item = reinterpret_cast<MenuItem*>(lv_event_get_current_target_obj(e));
    lv_event_code_t code = lv_event_get_code(e);
    if(code == LV_EVENT_FOCUSED) set_parts_state(item, true);
    if(code == LV_EVENT_DEFOCUSED) set_parts_state(item, false);
}

// Creation order is the order in the row: icon, animated icon, label, sublabel, arrow. The label
// alone grows, so it takes the spare width and pushes the sublabel and arrow to the far end. All
// parts must exist before the item joins a group, since focusing it touches each of them.
void menu_item_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    MenuItem* item = reinterpret_cast<MenuItem*>(obj);
    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    item->icon = widget_create(&menu_icon_lvgl_class, obj);
    item->icon_animated = reinterpret_cast<AnimPlayer*>(widget_create(&menu_icon_animated_lvgl_class, obj));
    widget_set_visible(anim_player_get_base(item->icon_animated), false);
    item->label = widget_plain_label(obj);
    lv_obj_set_flex_grow(item->label, 1);
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_CLIP);
    item->sublabel = widget_create(&menu_sublabel_lvgl_class, obj);
    lv_label_set_long_mode(item->sublabel, LV_LABEL_LONG_CLIP);
    item->arrow = widget_create(&menu_arrow_lvgl_class, obj);
    // The static setter keeps the pointer, which is fine for a literal that lives as long as the
    // program.
    lv_label_set_text_static(item->arrow, ">");
}

// Null when the menu is empty; the key still counts as handled. Nothing here reads the item after
// its callback returns.
void run_menu_item(lv_obj_t* focused) {
    MenuItem* item = reinterpret_cast<MenuItem*>(focused);
    if(item && item->callback) item->callback(item->context, item->index);
}

const WidgetClassData menu_base_data = {nullptr, {nullptr, nullptr}, menu_base_draw_scrollbar_thumb};
const WidgetClassData menu_data = {menu_input_callback, {nullptr, nullptr}, nullptr};

}  // namespace

constinit const lv_obj_class_t menu_base_lvgl_class = widget_class_make({
    .base = &widget_lvgl_class,
    .name = "widget-menu-base",
    .width = LV_PCT(100),
    .height = LV_PCT(100),
    .instance_size = sizeof(MenuBase),
    .constructor = menu_base_constructor,
    .destructor = menu_base_destructor,
    .data = &menu_base_data,
});

// Has no constructor of its own: LVGL runs the base class's, which creates the group and the
// column layout.
constinit const lv_obj_class_t menu_lvgl_class = widget_class_make({
    .base = &menu_base_lvgl_class,
    .name = "widget-menu",
    .width = LV_PCT(100),
    .height = LV_PCT(100),
    .instance_size = sizeof(Menu),
    .data = &menu_data,
});

constinit const lv_obj_class_t menu_item_lvgl_class = widget_class_make({
    .base = &lv_obj_class,
    .name = "menu-item",
    .width = LV_PCT(100),
    .height = LV_SIZE_CONTENT,
    .instance_size = sizeof(MenuItem),
    .constructor = menu_item_constructor,
    .event = menu_item_event,
});

// Adds no behaviour to lv_image; the separate class lets a theme tell this icon from other images.
constinit const lv_obj_class_t menu_icon_lvgl_class = widget_class_make({
    .base = &lv_image_class,
    .name = "menu-icon",
    .width = LV_SIZE_CONTENT,
    .height = LV_SIZE_CONTENT,
    .instance_size = sizeof(lv_image_t),
});

constinit const lv_obj_class_t menu_icon_animated_lvgl_class = widget_class_make({
    .base = &anim_player_lvgl_class,
    .name = "menu-icon-animated",
    .width = LV_SIZE_CONTENT,
    .height = LV_SIZE_CONTENT,
    .instance_size = sizeof(AnimPlayer),
});

constinit const lv_obj_class_t menu_sublabel_lvgl_class = widget_label_class_make("menu-sublabel");

constinit const lv_obj_class_t menu_arrow_lvgl_class = widget_label_class_make("menu-arrow");

bool menu_input_callback(Widget* widget, const InputEvent* event) {
    yora_check(widget);
    yora_check(event);
    return menu_base_input(reinterpret_cast<MenuBase*>(widget), event, run_menu_item);
}

// With items 0 to 2 and item 0 focused, Up moves to item 1, while Down stays on 0 because wrapping
// is off and still returns true. Presses of another type, such as long ones, return false whatever
// the key.
bool menu_base_input(MenuBase* menu, const InputEvent* event, void (*choose)(lv_obj_t* focused)) {
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
        case InputKeyUp:
            lv_group_focus_next(menu->group);
            return true;
        case InputKeyDown:
            lv_group_focus_prev(menu->group);
            return true;
        case InputKeyOk:
        case InputKeyStart:
            choose(menu_base_focused(menu));
            return true;
        default:
            return false;
    }
}

lv_obj_t* menu_base_focused(MenuBase* menu) {
    return lv_group_get_focused(menu->group);
}

// The item must already be the menu's newest child: with three children the index is 3 - 1 = 2.
// The first object added to an empty group is focused at once, so its focus event runs inside this
// call.
uint32_t menu_base_add(MenuBase* menu, lv_obj_t* item) {
    lv_group_add_obj(menu->group, item);
    return lv_obj_get_child_count(&menu->base.base) - 1;
}

// An index past the last item finds no child and leaves the focus as it is.
void menu_base_select(MenuBase* menu, uint32_t index) {
    lv_obj_t* child = lv_obj_get_child(&menu->base.base, (int32_t)index);
    if(child) lv_group_focus_obj(child);
}

// Only for a menu that snaps vertically: the thumb stands for the focused
// item, a rounded share of the track by its index.
bool menu_base_draw_scrollbar_thumb(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* track) {
    if(lv_obj_get_scroll_snap_y(obj) == LV_SCROLL_SNAP_NONE) return false;
    MenuBase* menu = as_base(obj);
    int32_t n = (int32_t)lv_obj_get_child_count(obj);
    if(n < 1) return false;
    int32_t track_h = lv_area_get_height(track);
    int32_t thumb_h = track_h / n;
    int32_t min_h = lv_obj_get_style_length(obj, LV_PART_SCROLLBAR);
    if(thumb_h < min_h) thumb_h = min_h;
    lv_area_t thumb = *track;
    if(n >= 2) {
        lv_obj_t* focused = lv_group_get_focused(menu->group);
        int32_t index = focused ? lv_obj_get_index(focused) : 0;
        // Spreads the free track over n - 1 steps; adding half the divisor rounds to the nearest
        // pixel. For a track of 60, 7 items and a least length up to 8, the thumb is 60 / 7 = 8
        // and 52 pixels are free. Item 1 starts at (52 + 3) / 6 = 9, and item 6 at (312 + 3) / 6 =
        // 52, ending on the last row, 59. A single item skips this, which also avoids dividing by
        // zero.
        thumb.y1 = track->y1 + (index * (track_h - thumb_h) + (n - 1) / 2) / (n - 1);
    }
    thumb.y2 = thumb.y1 + thumb_h - 1;
    widget_draw_scrollbar_thumb(obj, layer, &thumb);
    return true;
}

Menu* menu_alloc(Widget* parent) {
    yora_check(parent);
    return reinterpret_cast<Menu*>(widget_create(&menu_lvgl_class, &parent->base));
}

void menu_free(Menu* menu) {
    yora_check(menu);
    lv_obj_delete(&menu->base.base.base);
}

Widget* menu_get_base(Menu* menu) {
    yora_check(menu);
    return &menu->base.base;
}

MenuItem* menu_add_item(Menu* menu, const char* label, const char* sublabel, const void* icon,
                        MenuItemCallback callback, void* context) {
    yora_check(menu);
    yora_check(label);
    lv_obj_t* obj = widget_create(&menu_item_lvgl_class, &menu->base.base.base);
    MenuItem* item = reinterpret_cast<MenuItem*>(obj);
    item->index = menu_base_add(&menu->base, obj);
    item->callback = callback;
    item->context = context;
    // Both texts are copied by LVGL, so the caller's strings may go. An icon given as a descriptor
    // is not copied and must outlive the item.
    lv_label_set_text(item->label, label);
    lv_label_set_text(item->sublabel, sublabel ? sublabel : "");
    if(icon) lv_image_set_src(item->icon, icon);
    return item;
}

// Deleted items leave the focus group by themselves, so the next item added gets index 0 and the
// focus. Earlier MenuItem pointers are invalid afterwards.
void menu_reset(Menu* menu) {
    yora_check(menu);
    lv_obj_clean(&menu->base.base.base);
}

// A result of 0 can mean the first item or an empty menu.
uint32_t menu_get_selected_item_index(Menu* menu) {
    yora_check(menu);
    MenuItem* item = reinterpret_cast<MenuItem*>(menu_base_focused(&menu->base));
    return item ? item->index : 0;
}

void menu_set_selected_item_index(Menu* menu, uint32_t index) {
    yora_check(menu);
    menu_base_select(&menu->base, index);
}
