// The dialog: keys move between its two options and Ok or Start choose
// one; a focused option is black on white on the back display; golden
// images on each display.
#include <gtest/gtest.h>

#include <vector>

#include "dialog.h"
#include "view_device.h"
#include "view_keys.h"

namespace {

// Feeds key events to a dialog and checks which choices it reports, then reads the styles of its
// options on each display. Every dialog comes from ask, which registers on_choice; that callback
// appends to the shared chosen vector. The vector outlives a single test, so the key test clears
// it before the first press.
std::vector<int> chosen;

void on_choice(uint8_t index, void* context) {
    // Packs both callback arguments into one number: with the context pointing at 1, option 0
    // records 10 and option 1 records 11, so a wrong index or a lost context shows in the result.
    chosen.push_back(index + 10 * *static_cast<int*>(context));
}

// on_choice reads the context through its pointer when a choice is made, so the caller's int must
// still be alive at the last key press.
Dialog* ask(Widget* root, int* context, const char* sub = "") {
    Dialog* d = dialog_alloc(root);
    dialog_set_text(d, "Install now?");
    dialog_set_text_sub(d, sub);
    dialog_set_options(d, "Install", "Later");
    dialog_set_callback(d, on_choice, context);
    return d;
}

TEST(DialogView, UpAndDownMoveBetweenOptionsAndOkChooses) {
    view_device_run([](ViewScreens& screens) {
        chosen.clear();
        int context = 1;
        Dialog* d = ask(screens.root(ViewBack), &context, "It takes a minute");
        EXPECT_FALSE(lv_obj_has_flag(d->text_sub, LV_OBJ_FLAG_HIDDEN));
        Widget* w = dialog_get_base(d);
        InputEvent ok = view_key(InputKeyOk), up = view_key(InputKeyUp), down = view_key(InputKeyDown), start = view_key(InputKeyStart),
                   left = view_key(InputKeyLeft);
        // Option 0 has the focus from the start, so this records 10 before any move.
        EXPECT_TRUE(widget_input(w, &ok));
        EXPECT_TRUE(widget_input(w, &up));
        EXPECT_TRUE(widget_input(w, &up));  // no wrap-around
        EXPECT_TRUE(widget_input(w, &start));
        EXPECT_TRUE(widget_input(w, &down));
        EXPECT_TRUE(widget_input(w, &ok));
        // Left is not consumed and chooses nothing, which is why the list below has three entries.
        EXPECT_FALSE(widget_input(w, &left));
        EXPECT_EQ(chosen, (std::vector<int>{10, 11, 10}));
    });
}

TEST(DialogView, AFocusedOptionOnTheBackIsBlackOnWhite) {
    view_device_run([](ViewScreens& screens) {
        for(ViewDisplay d : {ViewFront, ViewBack}) {
            int context = 0;
            Dialog* dialog = ask(screens.root(d), &context);
            DialogOption* focused = dialog->options[0];
            DialogOption* other = dialog->options[1];
            ASSERT_TRUE(lv_obj_has_state(&focused->obj, LV_STATE_FOCUSED));
            EXPECT_TRUE(lv_obj_has_state(focused->arrow, LV_STATE_FOCUSED));
            if(d == ViewBack) {
                // The 0 selects the main part; LVGL resolves the style for the object's current
                // states, so this reads the focused look.
                EXPECT_EQ(lv_obj_get_style_bg_opa(&focused->obj, 0), LV_OPA_COVER);
                EXPECT_EQ(lv_color_luminance(lv_obj_get_style_bg_color(&focused->obj, 0)), 255);
                EXPECT_EQ(lv_color_luminance(lv_obj_get_style_text_color(focused->label, 0)), 0);
                EXPECT_EQ(lv_obj_get_style_bg_opa(&other->obj, 0), LV_OPA_TRANSP);
            } else {
                EXPECT_EQ(lv_color_luminance(lv_obj_get_style_text_color(focused->label, 0)), 255);
            }
            screens.golden(d, std::string("dialog_") + (d == ViewFront ? "front" : "back"));
            dialog_free(dialog);
        }
    });
}

}  // namespace
