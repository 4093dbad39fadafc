// The menu: keys move the focus through its items (no wrap-around) and
// Ok or Start run the focused item's callback; focus restyles the item on
// each display; golden images of a focused menu with its scrollbar.
#include <gtest/gtest.h>

#include <vector>

#include "menu.h"
#include "view_device.h"
#include "view_keys.h"

namespace {

// Sends keys to a menu of four items and checks the selected index, the callbacks that ran and the
// look of the focused item on each display. four_items gives every item the same callback and the
// same Calls, so only the recorded index tells which item was chosen. Each test selects an item
// itself before checking anything, and does not rely on where a new menu puts its focus.
struct Calls {
    std::vector<uint32_t> indices;
};

void item_chosen(void* context, uint32_t index) {
    static_cast<Calls*>(context)->indices.push_back(index);
}

// The items are handed the calls pointer and item_chosen writes through it, so it must stay valid
// for as long as a key can still choose an item.
Menu* four_items(Widget* root, Calls* calls) {
    Menu* menu = menu_alloc(root);
    for(const char* name : {"Brightness", "Sound", "Network", "About"})
        menu_add_item(menu, name, "on", nullptr, item_chosen, calls);
    return menu;
}

TEST(MenuView, KeysMoveTheFocusAndOkRunsTheFocusedItem) {
    view_device_run([](ViewScreens& screens) {
        Calls calls;
        Menu* menu = four_items(screens.root(ViewBack), &calls);
        menu_set_selected_item_index(menu, 0);
        // Up raises the index and Down lowers it, so from 0 the selection goes 1, 2, 1. Ok and
        // Start leave it at 1, while Back and a long Up are not consumed and change nothing.
        const struct {
            InputEvent event;
            bool consumed;
            uint32_t selected;
        } steps[] = {
            {view_key(InputKeyUp), true, 1},
            {view_key(InputKeyUp), true, 2},
            {view_key(InputKeyDown), true, 1},
            {view_key(InputKeyOk), true, 1},
            {view_key(InputKeyStart), true, 1},
            {view_key(InputKeyBack), false, 1},
            {view_key(InputKeyUp, InputTypeLong), false, 1},
            {view_key(InputKeyDown), true, 0},
            {view_key(InputKeyDown), true, 0},  // no wrap-around
        };
        for(const auto& s : steps) {
            SCOPED_TRACE(testing::Message() << "key " << (int)s.event.key << " type " << (int)s.event.type);
            EXPECT_EQ(widget_input(menu_get_base(menu), &s.event), s.consumed);
            EXPECT_EQ(menu_get_selected_item_index(menu), s.selected);
        }
        // One entry for Ok and one for Start, both for item 1; no other step may run a callback.
        EXPECT_EQ(calls.indices, (std::vector<uint32_t>{1, 1}));
    });
}

TEST(MenuView, AFocusedItemIsInvertedOnTheBackAndWhiteOnTheFront) {
    view_device_run([](ViewScreens& screens) {
        for(ViewDisplay d : {ViewFront, ViewBack}) {
            Calls calls;
            Menu* menu = four_items(screens.root(d), &calls);
            widget_set_scrollbar_enabled(menu_get_base(menu), true);
            menu_set_selected_item_index(menu, 2);
            // Items are direct LVGL children of the menu in the order they were added, so child 2
            // is "Network". The cast needs obj to be the first member of MenuItem.
            MenuItem* item = reinterpret_cast<MenuItem*>(lv_obj_get_child(&menu->base.base.base, 2));
            ASSERT_TRUE(lv_obj_has_state(&item->obj, LV_STATE_FOCUSED));
            // The label is an LVGL object with states of its own, so the item's focus has to reach
            // it too.
            EXPECT_TRUE(lv_obj_has_state(item->label, LV_STATE_FOCUSED));
            if(d == ViewBack) {
                EXPECT_EQ(lv_obj_get_style_bg_opa(&item->obj, 0), LV_OPA_COVER);
                EXPECT_EQ(lv_color_luminance(lv_obj_get_style_bg_color(&item->obj, 0)), 255);
                // Text colour is inherited in LVGL, so the colour read on the item also applies to
                // children that set none.
                EXPECT_EQ(lv_color_luminance(lv_obj_get_style_text_color(&item->obj, 0)), 0);
            } else {
                EXPECT_EQ(lv_obj_get_scroll_snap_y(&menu->base.base.base), LV_SCROLL_SNAP_CENTER);
                EXPECT_EQ(lv_color_luminance(lv_obj_get_style_text_color(&item->obj, 0)), 255);
            }
            screens.golden(d, std::string("menu_focused_") + (d == ViewFront ? "front" : "back"));
        }
    });
}

}  // namespace
