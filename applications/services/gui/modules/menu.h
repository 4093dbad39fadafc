// A menu: a column of items in a focus group (no wrap-around). Up focuses
// the next item and Down the previous one (the list is read bottom up on
// the device's keys); Ok or Start call the focused item's callback. The
// scrollbar thumb marks the focused item's place, not the scroll offset.
#pragma once
#include "anim_player.h"
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*MenuItemCallback)(void* context, uint32_t index);

typedef struct {
    Widget base;
    lv_group_t* group;
} MenuBase;

typedef struct {
    MenuBase base;
} Menu;

typedef struct {
    lv_obj_t obj;
    lv_obj_t* icon;  // class menu_icon_lvgl_class
    AnimPlayer* icon_animated;
    lv_obj_t* label;
    lv_obj_t* sublabel;
    lv_obj_t* arrow;
    uint32_t index;
    MenuItemCallback callback;
    void* context;
} MenuItem;

extern const lv_obj_class_t menu_base_lvgl_class;
extern const lv_obj_class_t menu_lvgl_class;
extern const lv_obj_class_t menu_item_lvgl_class;
extern const lv_obj_class_t menu_icon_lvgl_class;
extern const lv_obj_class_t menu_icon_animated_lvgl_class;
extern const lv_obj_class_t menu_sublabel_lvgl_class;
extern const lv_obj_class_t menu_arrow_lvgl_class;

Menu* menu_alloc(Widget* parent);
void menu_free(Menu* menu);
Widget* menu_get_base(Menu* menu);
// `icon`: an image source or null; `sublabel` may be null.
MenuItem* menu_add_item(Menu* menu, const char* label, const char* sublabel, const void* icon,
                        MenuItemCallback callback, void* context);
// Deletes every item.
void menu_reset(Menu* menu);
// The focused item's index; 0 without items.
uint32_t menu_get_selected_item_index(Menu* menu);
void menu_set_selected_item_index(Menu* menu, uint32_t index);

bool menu_input_callback(Widget* widget, const InputEvent* event);
bool menu_base_draw_scrollbar_thumb(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* track);

#ifdef __cplusplus
}
#endif
