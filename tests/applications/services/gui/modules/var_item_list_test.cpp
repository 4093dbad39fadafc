// The variable-item list: keys move the focus, enter and leave edit, step
// the edited value within its ends (a step of 0 changes nothing) and
// report each change; Back leaves edit (and reports) but outside edit is
// not consumed. Each kind of editor shows its value; golden images of an
// item focused and one in edit on each display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "var_item_list.h"
#include "view_device.h"
#include "view_keys.h"

namespace {

// Keeps each reported value in order, repeats included, so a test can tell a second report of the
// same number from no report.
struct Reports {
    std::vector<int32_t> values;
};

void changed(void* context, int32_t value) {
    static_cast<Reports*>(context)->values.push_back(value);
}

// Children sit in the order the items were added. The cast holds only while the LVGL object is at
// the very start of VarItem.
VarItem* item_at(VarItemList* list, int32_t i) {
    return reinterpret_cast<VarItem*>(lv_obj_get_child(&list->base.base.base, i));
}

// Reads the text from the editor's own label, so the checks cover what is displayed and not just
// the stored number. The pointer belongs to the label and should be used before the next key
// changes the text.
const char* shown(VarItem* item) {
    return lv_label_get_text(item->editor->text);
}

// At namespace scope both tables outlive any list built from them.
const char* const kModes[] = {"Slow", "Normal", "Fast"};
// The text is shown and the number is reported. A plain selector such as one over kModes reports
// the index of the entry instead.
const VarItemKeyValue kRates[] = {{"9600", 9600}, {"115200", 115200}, {"921600", 921600}};

TEST(VarItemListView, KeysMoveFocusEditAndStepWithinTheEnds) {
    view_device_run([](ViewScreens& screens) {
        // One record per item, so a report sent to the wrong item's callback shows up in the
        // checks at the end.
        Reports volume, idle, off;
        VarItemList* list = var_item_list_alloc(screens.root(ViewBack));
        // The range 0 to 10 does not divide by the step of 3, so the values to stop at are 0, 3,
        // 6, 9 and 10, and the last step up is shorter than the rest.
        var_item_list_add_spinbox(list, "Volume", 0, 10, 3, 9, " dB", changed, &volume);
        var_item_list_add_spinbox(list, "Idle", 0, 10, 0, 4, nullptr, changed, &idle);
        var_item_list_add_switch(list, "Sound", false, changed, &off);
        // Rows run in order on one list and each depends on the state the row before left. They
        // take Volume through its upper end, then Idle with its step of 0, then the switch.
        const struct {
            InputEvent event;
            bool consumed;
            int32_t focused;   // index of the focused item
            bool editing;
            const char* text;  // of the focused item's editor
        } steps[] = {
            {view_key(InputKeyBack), false, 0, false, "9 dB"},  // Back outside edit: not ours
            {view_key(InputKeyOk), true, 0, true, "9 dB"},
            {view_key(InputKeyUp), true, 0, true, "10 dB"},  // 12 would pass the maximum
            {view_key(InputKeyUp), true, 0, true, "10 dB"},  // at the maximum: no change, no report
            {view_key(InputKeyDown), true, 0, true, "9 dB"},
            {view_key(InputKeyDown), true, 0, true, "6 dB"},
            {view_key(InputKeyUp, InputTypeLong), false, 0, true, "6 dB"},
            {view_key(InputKeyLeft), false, 0, true, "6 dB"},
            {view_key(InputKeyBack), true, 0, false, "6 dB"},  // leaves and reports 6 again
            {view_key(InputKeyUp), true, 1, false, "4"},
            {view_key(InputKeyStart), true, 1, true, "4"},
            {view_key(InputKeyUp), true, 1, true, "4"},  // step 0: refused, no division by zero
            {view_key(InputKeyDown), true, 1, true, "4"},
            {view_key(InputKeyOk), true, 1, false, "4"},
            {view_key(InputKeyUp), true, 2, false, "Off"},
            {view_key(InputKeyUp), true, 2, false, "Off"},  // no wrap-around
            {view_key(InputKeyOk), true, 2, true, "Off"},
            {view_key(InputKeyUp), true, 2, true, "On"},
            {view_key(InputKeyStart), true, 2, false, "On"},
            {view_key(InputKeyDown), true, 1, false, "4"},
        };
        for(const auto& s : steps) {
            SCOPED_TRACE(testing::Message() << "key " << (int)s.event.key << " type " << (int)s.event.type);
            EXPECT_EQ(widget_input(var_item_list_get_base(list), &s.event), s.consumed);
            // Focus is read from the LVGL group, not from the list. The group still names the item
            // while it is in edit, even though the item's focused state is cleared then.
            lv_obj_t* focused = lv_group_get_focused(list->base.group);
            ASSERT_NE(focused, nullptr);
            EXPECT_EQ(lv_obj_get_index(focused), s.focused);
            EXPECT_EQ(list->edited != nullptr, s.editing);
            EXPECT_STREQ(shown(reinterpret_cast<VarItem*>(focused)), s.text);
        }
        // Up from 9 gives 10, the two Downs give 9 and 6, and Back adds the second 6. The Up at
        // the maximum adds nothing.
        EXPECT_EQ(volume.values, (std::vector<int32_t>{10, 9, 6, 6}));
        // Idle was left with Ok, not Back, and its value never changed, so it has nothing to
        // report.
        EXPECT_TRUE(idle.values.empty());
        // Only the change to On is reported; leaving with Start adds no second entry, unlike Back.
        EXPECT_EQ(off.values, (std::vector<int32_t>{1}));
    });
}

TEST(VarItemListView, EditMovesTheStatesAndTheScrollingBetweenLabelAndEditor) {
    view_device_run([](ViewScreens& screens) {
        VarItemList* list = var_item_list_alloc(screens.root(ViewBack));
        // No callback is given, so entering and leaving edit also has to work without one.
        var_item_list_add_selector(list, "Mode", kModes, 3, 1, nullptr, nullptr);
        VarItem* item = item_at(list, 0);
        EXPECT_EQ(item->label_long_mode, LV_LABEL_LONG_DOT);  // the back's style callback
        EXPECT_FALSE(item->do_draw_fader);
        // label_long_mode is the mode the label goes back to when it is not focused, so it can say
        // dots while the label itself scrolls.
        EXPECT_EQ(lv_label_get_long_mode(item->label), LV_LABEL_LONG_SCROLL_CIRCULAR);  // focused
        EXPECT_TRUE(lv_obj_has_state(item->cursor, LV_STATE_FOCUSED));

        // Both calls return whether they changed the mode: leaving outside edit and entering twice
        // are refused, and the state stays as it was.
        EXPECT_FALSE(var_item_list_exit_edit_mode(list));
        ASSERT_TRUE(var_item_list_enter_edit_mode(list));
        EXPECT_FALSE(var_item_list_enter_edit_mode(list));
        // Entering edit hands the highlight over: the editor and the cursor gain the edited state,
        // the item and the cursor lose the focused one. With both states set, the styles of both
        // would apply at once.
        EXPECT_TRUE(lv_obj_has_state(&item->editor->obj, LV_STATE_EDITED));
        EXPECT_TRUE(lv_obj_has_state(item->cursor, LV_STATE_EDITED));
        EXPECT_FALSE(lv_obj_has_state(&item->base.base, LV_STATE_FOCUSED));
        EXPECT_FALSE(lv_obj_has_state(item->cursor, LV_STATE_FOCUSED));
        EXPECT_EQ(lv_label_get_long_mode(item->label), LV_LABEL_LONG_DOT);
        EXPECT_EQ(lv_label_get_long_mode(item->editor->text), LV_LABEL_LONG_SCROLL_CIRCULAR);
        // The editor is inverted in edit, the item no longer.
        EXPECT_EQ(lv_color_luminance(lv_obj_get_style_bg_color(&item->editor->obj, 0)), 255);
        EXPECT_EQ(lv_obj_get_style_bg_opa(&item->base.base, 0), LV_OPA_TRANSP);

        // Leaving has to undo each of the changes above, including which of the two labels
        // scrolls.
        ASSERT_TRUE(var_item_list_exit_edit_mode(list));
        EXPECT_FALSE(lv_obj_has_state(&item->editor->obj, LV_STATE_EDITED));
        EXPECT_TRUE(lv_obj_has_state(&item->base.base, LV_STATE_FOCUSED));
        EXPECT_TRUE(lv_obj_has_state(item->cursor, LV_STATE_FOCUSED));
        EXPECT_EQ(lv_label_get_long_mode(item->label), LV_LABEL_LONG_SCROLL_CIRCULAR);
        EXPECT_EQ(lv_label_get_long_mode(item->editor->text), LV_LABEL_LONG_DOT);

        // Deleting the edited item leaves no list pointing at it.
        ASSERT_TRUE(var_item_list_enter_edit_mode(list));
        // The item is deleted through LVGL and not through the list, while it is in edit. If the
        // list kept its pointer, the next key would reach freed memory.
        lv_obj_delete(&item->base.base);
        EXPECT_EQ(list->edited, nullptr);
    });
}

TEST(VarItemListView, EachEditorShowsAndReportsItsValue) {
    view_device_run([](ViewScreens& screens) {
        Reports r;
        VarItemList* list = var_item_list_alloc(screens.root(ViewBack));
        // The initialisers run in order, so the six items are added to one list in row order and
        // share one record.
        const struct {
            VarItem* item;
            const char* before;
            InputKey step;
            const char* after;
            // What the callback gets depends on the editor: seconds for a timebox (75 + 15 = 90,
            // shown as 1:30; 3600 - 60 = 3540, shown as 0:59:00), the index for a selector, the
            // number of the pair for a key-value selector, 0 or 1 for a switch.
            int32_t reported;
        } cases[] = {
            {var_item_list_add_spinbox(list, "Level", -5, 5, 2, -5, "%", changed, &r), "-5%", InputKeyUp, "-3%", -3},
            {var_item_list_add_timebox(list, "Timeout", 0, 600, 15, 75, false, changed, &r), "1:15", InputKeyUp,
             "1:30", 90},
            {var_item_list_add_timebox(list, "Sleep", 0, 86400, 60, 3600, true, changed, &r), "1:00:00",
             InputKeyDown, "0:59:00", 3540},
            {var_item_list_add_selector(list, "Mode", kModes, 3, 2, changed, &r), "Fast", InputKeyDown, "Normal", 1},
            {var_item_list_add_selector_key_value(list, "Baud", kRates, 3, 0, changed, &r), "9600", InputKeyUp,
             "115200", 115200},
            {var_item_list_add_switch(list, "Sound", true, changed, &r), "On", InputKeyDown, "Off", 0},
        };
        for(const auto& c : cases) {
            SCOPED_TRACE(c.before);
            EXPECT_STREQ(shown(c.item), c.before);
            // Edit mode opens on the focused item, so focus is moved first, straight through LVGL
            // and without key events.
            lv_group_focus_obj(&c.item->base.base);
            ASSERT_TRUE(var_item_list_enter_edit_mode(list));
            InputEvent step = view_key(c.step);
            EXPECT_TRUE(widget_input(var_item_list_get_base(list), &step));
            EXPECT_STREQ(shown(c.item), c.after);
            // Guards back(), which must not be called on an empty vector. Rows next to each other
            // expect different numbers, so a missing report shows up as the value of the row
            // before.
            ASSERT_FALSE(r.values.empty());
            EXPECT_EQ(r.values.back(), c.reported);
            // The list holds one edited item at a time; if it stayed in edit, entering on the next
            // row would be refused.
            ASSERT_TRUE(var_item_list_exit_edit_mode(list));
        }
        // An arrow toward an end already reached is disabled.
        VarItemEditor* level = cases[0].item->editor;
        // Level stands at -3 after its step, between -5 and 5, so both directions are still open.
        EXPECT_FALSE(lv_obj_has_state(level->arrow_left, LV_STATE_DISABLED));
        EXPECT_FALSE(lv_obj_has_state(level->arrow_right, LV_STATE_DISABLED));
        VarItemEditor* sound = cases[5].item->editor;
        // Sound went to Off, its lowest value, so only the way back to On is open.
        EXPECT_TRUE(lv_obj_has_state(sound->arrow_left, LV_STATE_DISABLED));
        EXPECT_FALSE(lv_obj_has_state(sound->arrow_right, LV_STATE_DISABLED));
    });
}

TEST(VarItemListView, GoldenFocusedAndInEdit) {
    view_device_run([](ViewScreens& screens) {
        for(ViewDisplay d : {ViewFront, ViewBack}) {
            VarItemList* list = var_item_list_alloc(screens.root(d));
            widget_set_scrollbar_enabled(var_item_list_get_base(list), true);
            var_item_list_add_spinbox(list, "Brightness", 0, 100, 10, 80, "%", nullptr, nullptr);
            var_item_list_add_selector(list, "Mode", kModes, 3, 0, nullptr, nullptr);
            var_item_list_add_switch(list, "Sound", true, nullptr, nullptr);
            var_item_list_add_timebox(list, "Timeout", 0, 600, 15, 90, false, nullptr, nullptr);
            lv_group_focus_obj(&item_at(list, 1)->base.base);
            std::string name = d == ViewFront ? "front" : "back";
            // The focused picture has to come first, because entering edit moves the highlight
            // from the item to its editor.
            screens.golden(d, "var_item_list_focused_" + name);
            ASSERT_TRUE(var_item_list_enter_edit_mode(list));
            screens.golden(d, "var_item_list_edit_" + name);
            // The list is freed while an item is still in edit, so freeing has to cope with that
            // state too.
            var_item_list_free(list);
        }
    });
}

}  // namespace
