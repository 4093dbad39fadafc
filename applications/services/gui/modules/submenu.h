// A submenu: a column of text items in a focus group (no wrap-around),
// each a cursor "▶", a label and an optional right-aligned value. Keys as
// in the menu: Up focuses the next item, Down the previous one, Ok or
// Start call the focused item's callback. A focused label that does not
// fit scrolls round; the others are clipped.
#pragma once
#include "menu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*SubmenuItemCallback)(void* context, uint32_t index);

typedef struct {
    MenuBase base;
    // The scroll of a focused label: 1000 ms before it starts, 2500 ms
    // between passes, endless.
    lv_anim_t label_anim_template;
} Submenu;

typedef struct {
    lv_obj_t obj;
    lv_obj_t* cursor;       // class submenu_cursor_lvgl_class
    lv_obj_t* label;        // grows, clipped unless focused
    lv_obj_t* label_right;  // outside the flow, at the right edge
    uint32_t index;
    SubmenuItemCallback callback;
    void* context;
} SubmenuItem;

extern const lv_obj_class_t submenu_lvgl_class;
extern const lv_obj_class_t submenu_item_lvgl_class;
extern const lv_obj_class_t submenu_cursor_lvgl_class;

Submenu* submenu_alloc(Widget* parent);
void submenu_free(Submenu* submenu);
Widget* submenu_get_base(Submenu* submenu);
// `label_right` may be null (nothing at the right edge).
SubmenuItem* submenu_add_item(Submenu* submenu, const char* label, const char* label_right,
                              SubmenuItemCallback callback, void* context);
// Deletes every item.
void submenu_reset(Submenu* submenu);
// The focused item's index; 0 without items.
uint32_t submenu_get_selected_item_index(Submenu* submenu);
void submenu_set_selected_item_index(Submenu* submenu, uint32_t index);

bool submenu_input_callback(Widget* widget, const InputEvent* event);

#ifdef __cplusplus
}
#endif
