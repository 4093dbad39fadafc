// What the menu, the submenu and the variable-item list share.
#pragma once
#include "menu.h"

// Short Up focuses the next item and Down the previous one (no wrap);
// Ok or Start hand the focused item (or null) to `choose`. True when the
// key was one of those.
bool menu_base_input(MenuBase* menu, const InputEvent* event, void (*choose)(lv_obj_t* focused));
// The focused item, or null.
lv_obj_t* menu_base_focused(MenuBase* menu);
// Adds a new item of `menu` to its focus group; its index among the items.
uint32_t menu_base_add(MenuBase* menu, lv_obj_t* item);
void menu_base_select(MenuBase* menu, uint32_t index);
