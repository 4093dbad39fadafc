// The submenu: keys move the focus (no wrap-around) and Ok or Start run
// the focused item's callback; a focused label that does not fit scrolls
// round with the submenu's delays and is clipped again when focus leaves;
// golden images of a focused submenu on each display.
#include <gtest/gtest.h>

#include <vector>

#include "submenu.h"
#include "view_device.h"
#include "view_keys.h"

namespace {

// Keeps each index the callback was given, in order, so a test can compare the whole sequence. Its
// address is the context of the items, so it has to outlive any key sent to the submenu.
struct Calls {
    std::vector<uint32_t> indices;
};

void item_chosen(void* context, uint32_t index) {
    static_cast<Calls*>(context)->indices.push_back(index);
}

// Items 0 and 2 have a right-hand value, items 1 and 3 pass null and have none. The second label
// is by far the longest and is the one the scrolling test focuses, so keep it long.
Submenu* settings(Widget* root, Calls* calls) {
    Submenu* submenu = submenu_alloc(root);
    submenu_add_item(submenu, "Brightness", "80%", item_chosen, calls);
    submenu_add_item(submenu, "Reset every setting to its factory value", nullptr, item_chosen, calls);
    submenu_add_item(submenu, "Sound", "on", item_chosen, calls);
    submenu_add_item(submenu, "About", nullptr, item_chosen, calls);
    return submenu;
}

// Children sit in the order the items were added, so i is also the item's index. The cast holds
// only while the LVGL object is at the very start of SubmenuItem.
SubmenuItem* item_at(Submenu* submenu, int32_t i) {
    return reinterpret_cast<SubmenuItem*>(lv_obj_get_child(&submenu->base.base.base, i));
}

TEST(SubmenuView, KeysMoveTheFocusAndOkRunsTheFocusedItem) {
    view_device_run([](ViewScreens& screens) {
        Calls calls;
        Submenu* submenu = settings(screens.root(ViewFront), &calls);
        submenu_set_selected_item_index(submenu, 0);
        // Each row starts from the focus the row before left, so rows cannot be moved or dropped
        // on their own. Up raises the index and Down lowers it: from 0, three Ups reach 3 and a
        // fourth stays there.
        const struct {
            InputEvent event;
            bool consumed;
            uint32_t selected;
        } steps[] = {
            {view_key(InputKeyUp), true, 1},
            {view_key(InputKeyOk), true, 1},
            {view_key(InputKeyUp), true, 2},
            {view_key(InputKeyUp), true, 3},
            {view_key(InputKeyUp), true, 3},  // no wrap-around
            {view_key(InputKeyStart), true, 3},
            {view_key(InputKeyDown), true, 2},
            {view_key(InputKeyBack), false, 2},
            {view_key(InputKeyLeft), false, 2},
            {view_key(InputKeyOk, InputTypeLong), false, 2},
            {view_key(InputKeyUp, InputTypeRepeat), false, 2},
            {view_key(InputKeyDown), true, 1},
            {view_key(InputKeyDown), true, 0},
            {view_key(InputKeyDown), true, 0},
            {view_key(InputKeyOk), true, 0},
        };
        for(const auto& s : steps) {
            SCOPED_TRACE(testing::Message() << "key " << (int)s.event.key << " type " << (int)s.event.type);
            EXPECT_EQ(widget_input(submenu_get_base(submenu), &s.event), s.consumed);
            EXPECT_EQ(submenu_get_selected_item_index(submenu), s.selected);
        }
        // One entry for each short Ok or Start: Ok at 1, Start at 3, Ok at 0. The long Ok at 2
        // leaves no entry.
        EXPECT_EQ(calls.indices, (std::vector<uint32_t>{1, 3, 0}));
        submenu_reset(submenu);
        // An empty submenu reports 0, the same as a focused first item, so the index alone does
        // not tell the two apart.
        EXPECT_EQ(submenu_get_selected_item_index(submenu), 0u);
        // steps[1] has to stay the short Ok; a row put in above it would change the key sent here.
        EXPECT_TRUE(widget_input(submenu_get_base(submenu), &steps[1].event));  // Ok with no item: nothing to run
        EXPECT_EQ(calls.indices.size(), 3u);
    });
}

TEST(SubmenuView, AFocusedLabelScrollsRoundAndIsClippedAgainWhenFocusLeaves) {
    view_device_run([](ViewScreens& screens) {
        Calls calls;
        Submenu* submenu = settings(screens.root(ViewBack), &calls);
        submenu_set_selected_item_index(submenu, 1);
        // Rendering runs the pending layout, so the checks below read an item that has its final
        // size.
        screens.render(ViewBack);
        SubmenuItem* item = item_at(submenu, 1);
        EXPECT_EQ(lv_label_get_long_mode(item->label), LV_LABEL_LONG_SCROLL_CIRCULAR);
        EXPECT_TRUE(lv_obj_has_state(item->cursor, LV_STATE_FOCUSED));
        const lv_anim_t* anim = lv_obj_get_style_anim(item->label, 0);
        ASSERT_NE(anim, nullptr);
        // LVGL keeps a start delay as a negative act_time that counts up to 0.
        EXPECT_EQ(anim->act_time, -1000);  // waits 1000 ms before it starts
        EXPECT_EQ(anim->repeat_delay, 2500u);
        EXPECT_EQ(anim->repeat_cnt, LV_ANIM_REPEAT_INFINITE);
        // 1000 px a minute over the label's width and the gap.
        EXPECT_GT(lv_obj_get_style_anim_duration(item->label, 0), 0u);
        EXPECT_EQ(lv_label_get_long_mode(item_at(submenu, 0)->label), LV_LABEL_LONG_CLIP);

        // Focus goes from item 1 to item 2: the old item has to lose both the scrolling and the
        // cursor state, and the new one has to gain the scrolling.
        submenu_set_selected_item_index(submenu, 2);
        EXPECT_EQ(lv_label_get_long_mode(item->label), LV_LABEL_LONG_CLIP);
        EXPECT_FALSE(lv_obj_has_state(item->cursor, LV_STATE_FOCUSED));
        EXPECT_EQ(lv_label_get_long_mode(item_at(submenu, 2)->label), LV_LABEL_LONG_SCROLL_CIRCULAR);
    });
}

TEST(SubmenuView, TheFocusedItemIsInvertedOnTheBackAndCursoredOnTheFront) {
    view_device_run([](ViewScreens& screens) {
        for(ViewDisplay d : {ViewFront, ViewBack}) {
            Calls calls;
            Submenu* submenu = settings(screens.root(d), &calls);
            widget_set_scrollbar_enabled(submenu_get_base(submenu), true);
            // Item 2 is used because it has a right-hand value, "on", whose position is checked
            // below.
            submenu_set_selected_item_index(submenu, 2);
            SubmenuItem* item = item_at(submenu, 2);
            // Coordinates mean nothing until the layout has run, so the render comes before they
            // are read.
            screens.render(d);
            // The right-hand value ends at the item's right edge, outside the flow.
            lv_area_t row, value;
            lv_obj_get_content_coords(&item->obj, &row);
            lv_obj_get_coords(item->label_right, &value);
            // x2 is the last column inside an area, for both areas, so the two compare without an
            // offset of 1.
            EXPECT_EQ(value.x2, row.x2);
            if(d == ViewBack) {
                EXPECT_EQ(lv_color_luminance(lv_obj_get_style_bg_color(&item->obj, 0)), 255);
                EXPECT_EQ(lv_color_luminance(lv_obj_get_style_text_color(&item->obj, 0)), 0);
                EXPECT_EQ(lv_color_luminance(lv_obj_get_style_text_color(&item_at(submenu, 0)->obj, 0)), 0xAA);
            } else {
                // The front marks focus by the cursor's opacity: items 2 and 0 both have a cursor
                // object, opaque on the focused one and transparent on the other.
                EXPECT_EQ(lv_obj_get_scroll_snap_y(&submenu->base.base.base), LV_SCROLL_SNAP_CENTER);
                EXPECT_EQ(lv_color_luminance(lv_obj_get_style_text_color(&item->obj, 0)), 255);
                EXPECT_EQ(lv_obj_get_style_text_opa(item->cursor, 0), LV_OPA_COVER);
                EXPECT_EQ(lv_obj_get_style_text_opa(item_at(submenu, 0)->cursor, 0), LV_OPA_TRANSP);
            }
            screens.golden(d, std::string("submenu_focused_") + (d == ViewFront ? "front" : "back"));
        }
    });
}

}  // namespace
