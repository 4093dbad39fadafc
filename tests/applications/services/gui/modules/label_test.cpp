// The label view: its own copy of the text, fonts from the registry, and
// an inner label that fills a label of set size.
#include <gtest/gtest.h>

#include <string.h>

#include "baked_font.h"
#include "flex_layout.h"
#include "label.h"
#include "view_device.h"

namespace {

// Checks who owns a label's text, how wide its inner LVGL label becomes and which font it ends up
// with. inner_width forces a layout pass before it reads a width, because LVGL only marks a
// changed layout as dirty and would otherwise return the old size. The font test also collects the
// device log, which it searches once the run is over.
int32_t inner_width(Label* label) {
    lv_obj_update_layout(label->label);
    return lv_obj_get_width(label->label);
}

TEST(LabelView, TextIsTheLabelsOwnCopyShownWithoutAnother) {
    view_device_run([](ViewScreens& screens) {
        Label* label = label_alloc(screens.root(ViewBack));
        char text[] = "Installing update";
        label_set_text(label, text);
        // Overwrites the caller's buffer but keeps its terminator, so a label that still pointed
        // at it would show a row of x.
        memset(text, 'x', sizeof(text) - 1);
        EXPECT_STREQ(lv_label_get_text(label->label), "Installing update");
        // Compares pointers, not characters: the inner label shows the buffer of label->text
        // itself.
        EXPECT_EQ(lv_label_get_text(label->label), yora_string_get_cstr(label->text));
        label_set_text_fmt(label, "%u%%", 42u);
        EXPECT_STREQ(lv_label_get_text(label->label), "42%");
        // A new text can move the string's buffer, so the inner label must have been given the
        // current pointer again.
        EXPECT_EQ(lv_label_get_text(label->label), yora_string_get_cstr(label->text));
    });
}

TEST(LabelView, InnerLabelFillsASetOrGrownSizeAndFollowsTextOtherwise) {
    view_device_run([](ViewScreens& screens) {
        Label* sized = label_alloc(screens.root(ViewBack));
        label_set_text(sized, "a text far longer than thirty pixels");
        lv_label_set_long_mode(sized->label, LV_LABEL_LONG_DOT);
        // The text needs more than 30 pixels, so a width of 30 can only come from the outer
        // widget.
        widget_set_width(label_get_base(sized), 30);
        EXPECT_EQ(inner_width(sized), 30);

        Label* free_label = label_alloc(screens.root(ViewBack));
        label_set_text(free_label, "ab");
        int32_t two = inner_width(free_label);
        label_set_text(free_label, "abcd");
        EXPECT_GT(inner_width(free_label), two);
        // With no size set, the outer widget wraps its inner label, so both have the same width.
        EXPECT_EQ(lv_obj_get_width(&free_label->base.base), inner_width(free_label));

        Widget* area = widget_alloc(screens.root(ViewBack));
        widget_set_size(area, 100, 10);
        FlexLayout* row = flex_layout_alloc(area, FlexLayoutTypeRow);
        Label* grown = label_alloc(flex_layout_get_base(row));
        label_set_text(grown, "ab");
        // As the only child in the row, the label grows to the full 100 pixels although no width
        // was set on it.
        flex_layout_set_child_widget_grow(row, label_get_base(grown), 1);
        EXPECT_EQ(inner_width(grown), 100);
    });
}

TEST(LabelView, FontsComeFromTheRegistry) {
    std::string log;
    ViewDeviceOptions options;
    options.on_log = [&](std::string_view s) { log += s; };
    view_device_run(
        [](ViewScreens& screens) {
            Label* label = label_alloc(screens.root(ViewBack));
            EXPECT_EQ(lv_obj_get_style_text_font(label->label, 0), &lv_font_mivex_regular_9);  // the theme's
            label_set_font(label, "/ext/apps_assets/shared/fonts/mivex_regular_7.font");
            EXPECT_EQ(label->loaded_font, &lv_font_mivex_regular_7);
            EXPECT_EQ(lv_obj_get_style_text_font(label->label, 0), &lv_font_mivex_regular_7);
            label_set_font(label, "/ext/apps_assets/shared/fonts/absent.font");
            // A missing font falls back to the 5 size, neither keeping the 7 set before nor
            // returning to the theme's 9.
            EXPECT_EQ(lv_obj_get_style_text_font(label->label, 0), &lv_font_mivex_regular_5);
            widget_free(label_get_base(label));
        },
        options);
    EXPECT_NE(log.find("Font \"/ext/apps_assets/shared/fonts/absent.font\" failed to load, using default"),
              std::string::npos);
}

}  // namespace
