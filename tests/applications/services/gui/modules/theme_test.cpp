// The display themes: what each class gets on each display, the screen's
// own style, and the base fonts taken from the font registry.
#include <gtest/gtest.h>

#include <string>

#include "baked_font.h"
#include "label.h"
#include "progress_bar.h"
#include "title_card.h"
#include "view_device.h"

namespace {

// Packs a colour as 0xRRGGBB so that expected values read like colour codes: red 0x10, green 0x42
// and blue 0x24 give 0x104224.
uint32_t hex(lv_color_t c) {
    return (uint32_t)c.red << 16 | (uint32_t)c.green << 8 | c.blue;
}

TEST(Theme, AScreenGetsOnlyTheScreenStyle) {
    view_device_run([](ViewScreens& screens) {
        for(ViewDisplay d : {ViewFront, ViewBack}) {
            SCOPED_TRACE(d);
            // LVGL makes a parentless object a screen of the default display. Without this line
            // both rounds would test the same display's theme.
            lv_display_set_default(screens.display[d]);
            lv_obj_t* screen = lv_obj_create(nullptr);
            // The count covers styles attached to the object itself, so a second style added by
            // the theme would show up here even if it changed none of the values below.
            EXPECT_EQ(screen->style_cnt, 1u);
            EXPECT_EQ(lv_obj_get_style_bg_opa(screen, 0), LV_OPA_COVER);
            EXPECT_EQ(hex(lv_obj_get_style_bg_color(screen, 0)), 0x000000u);
            // The screen is never loaded, so nothing else would replace or remove it during the
            // run.
            lv_obj_delete(screen);
        }
    });
}

TEST(Theme, ClassesGetTheirDisplaysLook) {
    view_device_run([](ViewScreens& screens) {
        for(ViewDisplay d : {ViewFront, ViewBack}) {
            SCOPED_TRACE(d == ViewFront ? "front" : "back");
            const bool back = d == ViewBack;
            Widget* root = screens.root(d);

            lv_obj_t* plain = lv_obj_create(&root->base);
            // The getters give the resolved value, so these checks hold whether the object has the
            // style itself or inherits it from a parent.
            EXPECT_EQ(hex(lv_obj_get_style_text_color(plain, 0)), back ? 0xAAAAAAu : 0x666666u);
            EXPECT_EQ(lv_obj_get_style_text_font(plain, 0), back ? &lv_font_mivex_regular_9 : &lv_font_mivex_regular_5);

            // The label's own class (focused) wins over the widget's (normal).
            Label* label = label_alloc(root);
            EXPECT_EQ(hex(lv_obj_get_style_text_color(&label->base.base, 0)), 0xFFFFFFu);
            EXPECT_EQ(hex(lv_obj_get_style_text_color(label->label, 0)), 0xFFFFFFu);
            // A colour set on the label has to beat the theme's white on the inner LVGL label,
            // which is the object that draws the text. C++ wants the fields named in the order
            // they are declared, here blue first.
            label_set_text_color(label, Color{.b = 0x88, .g = 0x88, .r = 0x88, .a = 0xFF});
            EXPECT_EQ(hex(lv_obj_get_style_text_color(label->label, 0)), 0x888888u);

            Widget* widget = widget_alloc(root);
            // The scrollbar is a part of the widget's object, so its styles are asked for with the
            // part selector; selector 0 would read the main part.
            EXPECT_EQ(lv_obj_get_style_width(&widget->base, LV_PART_SCROLLBAR), 1);
            EXPECT_EQ(lv_obj_get_style_length(&widget->base, LV_PART_SCROLLBAR), back ? 5 : 3);
            EXPECT_EQ(hex(lv_obj_get_style_outline_color(&widget->base, LV_PART_SCROLLBAR)),
                      back ? 0x444444u : 0xFFFFFFu);

            ProgressBar* bar = progress_bar_alloc(root);
            // A progress bar is two objects: the widget's own object is the track, and bar->bar is
            // the filled part inside it.
            lv_obj_t* track = &bar->base.base;
            EXPECT_EQ(lv_obj_get_style_bg_opa(track, 0), back ? LV_OPA_20 : LV_OPA_COVER);
            EXPECT_EQ(lv_obj_get_style_radius(track, 0), back ? 3 : 0);
            if(!back) EXPECT_EQ(hex(lv_obj_get_style_bg_color(track, 0)), 0x333333u);
            EXPECT_EQ(lv_obj_get_style_bg_opa(bar->bar, 0), LV_OPA_COVER);
            if(back) {
                EXPECT_EQ(hex(lv_obj_get_style_bg_color(bar->bar, 0)), 0xFFFFFFu);
                EXPECT_EQ(lv_obj_get_style_radius(bar->bar, 0), 3);
            } else {
                EXPECT_EQ(hex(lv_obj_get_style_bg_color(bar->bar, 0)), 0x104224u);
                EXPECT_EQ(hex(lv_obj_get_style_bg_grad_color(bar->bar, 0)), 0x16A34Au);
                // LVGL draws a gradient only when a direction is set; with the two colours alone
                // the fill would be flat.
                EXPECT_EQ(lv_obj_get_style_bg_grad_dir(bar->bar, 0), LV_GRAD_DIR_HOR);
            }

            lv_obj_t* tkbar = lv_bar_create(&root->base);
            // The colour is set for the indicator part, so it has to be read with that selector.
            EXPECT_EQ(hex(lv_obj_get_style_text_color(tkbar, LV_PART_INDICATOR)), 0xFFFFFFu);

            // A class no row names gets nothing of its own.
            lv_obj_t* image = lv_image_create(&root->base);
            // Inherited values do not count here: the image can still resolve a text colour from
            // its parents with no style of its own.
            EXPECT_EQ(image->style_cnt, 0u);
        }
    });
}

TEST(Theme, BackTitleCardPartsAndMissingFonts) {
    std::string log;
    ViewDeviceOptions options;
    options.on_log = [&](std::string_view s) { log += s; };
    DeviceRun run = view_device_run(
        [](ViewScreens& screens) {
            Widget* root = screens.root(ViewBack);
            // LVGL creates an object in two steps: this call allocates it, and
            // lv_obj_class_init_obj applies the theme and runs the constructors. Styles read
            // between the two would miss the theme.
            lv_obj_t* row = lv_obj_class_create_obj(&title_card_container_lvgl_class, &root->base);
            lv_obj_class_init_obj(row);
            EXPECT_EQ(lv_obj_get_style_layout(row, 0), LV_LAYOUT_FLEX);
            EXPECT_EQ(lv_obj_get_style_flex_flow(row, 0), LV_FLEX_FLOW_ROW);
            EXPECT_EQ(lv_obj_get_style_pad_column(row, 0), 6);
            lv_obj_t* title = lv_obj_class_create_obj(&title_card_label_lvgl_class, row);
            lv_obj_class_init_obj(title);
            EXPECT_EQ(hex(lv_obj_get_style_text_color(title, 0)), 0xFFFFFFu);
            // mivex_regular_14 has no file: the registry's default.
            EXPECT_EQ(lv_obj_get_style_text_font(title, 0), &lv_font_mivex_regular_5);
            EXPECT_EQ(lv_theme_get_font_large(title), &lv_font_mivex_regular_5);
            // LVGL finds the theme through the object's display, so an object on the front gets
            // the front theme's large font although the test works on the back.
            EXPECT_EQ(lv_theme_get_font_large(&screens.root(ViewFront)->base), &lv_font_mivex_regular_7);
        },
        options);
    // The log of the whole run is searched, so warnings written while the themes were set up,
    // before the body began, are found too.
    std::vector<std::string> lines = device_log_lines(run.log);
    for(const char* name : {"mivex_bold_10", "mivex_regular_14"}) {
        std::string warn = std::string("W [FontRegistry] Font \"/ext/apps_assets/shared/fonts/") + name +
                           ".font\" failed to load, using default";
        EXPECT_TRUE(device_log_has(lines, warn)) << warn << "\n" << run.log;
    }
}

}  // namespace
