// The widget base class: the per-display styling hook walks from the
// class towards the plain object, input reaches the widgets of a tree, and
// the private scrollbar is drawn over a scrolled widget and scrolls it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view_keys.h"
#include "view_screens.h"
#include "widget.h"

namespace {

// Filled by the two style callbacks below. An entry names the class the callback was handed, so a
// test can tell which level of the class chain answered. It is shared by the whole file, so it has
// to be emptied before the call being measured.
std::vector<std::string> styled;

// Records the class argument, not the widget's own class: a plain-derived widget on the back
// display logs "back back-only", the class whose data held the callback.
void style_front(const lv_obj_class_t* c, Widget*) {
    styled.push_back(std::string("front ") + c->name);
}
void style_back(const lv_obj_class_t* c, Widget*) {
    styled.push_back(std::string("back ") + c->name);
}

// The pair holds the style callbacks, front slot first and back slot second. The member before it
// is the input callback, which listening_data further down fills instead.
const WidgetClassData styled_data = {nullptr, {style_front, style_back}, nullptr};
// The empty front slot must not end the walk: a front lookup passes this class and finds
// style_front in styled, while a back lookup stops here.
const WidgetClassData back_only_data = {nullptr, {nullptr, style_back}, nullptr};

// The test classes form one chain: plain-derived, back-only, styled, then widget_lvgl_class. The
// instance size has to be that of Widget, because make() treats the created object as one.
const lv_obj_class_t styled_class = {.base_class = &widget_lvgl_class,
                                     .user_data = (void*)&styled_data,
                                     .name = "styled",
                                     .instance_size = sizeof(Widget)};
const lv_obj_class_t back_only_class = {.base_class = &styled_class,
                                        .user_data = (void*)&back_only_data,
                                        .name = "back-only",
                                        .instance_size = sizeof(Widget)};
// Has no user_data, so the walk has to step over a null data pointer before it reaches back-only.
const lv_obj_class_t plain_derived_class = {
    .base_class = &back_only_class, .name = "plain-derived", .instance_size = sizeof(Widget)};

// Creates a widget of a given class in LVGL's two steps: the first allocates the object under its
// parent, the second runs the constructors. The cast back holds only while base is the first
// member of Widget.
Widget* make(const lv_obj_class_t* c, Widget* parent) {
    lv_obj_t* o = lv_obj_class_create_obj(c, &parent->base);
    lv_obj_class_init_obj(o);
    return reinterpret_cast<Widget*>(o);
}

class WidgetBase : public ::testing::Test {
protected:
    void SetUp() override {
        screens.start();
        // Cleared once the screens are up, so entries from the start or from an earlier test do
        // not count.
        styled.clear();
    }
    void TearDown() override { screens.stop(); }
    ViewScreens screens;
};

TEST_F(WidgetBase, StyleHookRunsTheFirstCallbackForTheWidgetsDisplay) {
    const struct {
        const lv_obj_class_t* class_p;
        // Null starts the walk at the widget's own class. With styled_class given, it starts at
        // widget_lvgl_class, where no callback is found, so that case expects an empty log.
        const lv_obj_class_t* given;
        ViewDisplay display;
        const char* expect;  // null: no callback
    } cases[] = {
        {&plain_derived_class, nullptr, ViewBack, "back back-only"},
        {&plain_derived_class, nullptr, ViewFront, "front styled"},
        {&back_only_class, nullptr, ViewBack, "back back-only"},
        // From the base of the given class: back-only's own is skipped.
        {&back_only_class, &back_only_class, ViewBack, "back styled"},
        {&styled_class, &styled_class, ViewBack, nullptr},
        {&widget_lvgl_class, nullptr, ViewFront, nullptr},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(std::string(c.class_p->name) + (c.display == ViewBack ? " on back" : " on front"));
        Widget* w = make(c.class_p, screens.root(c.display));
        styled.clear();  // the screens style a new widget as the GUI does; this asks again
        widget_style(c.given, w);
        if(c.expect)
            EXPECT_EQ(styled, std::vector<std::string>{c.expect});
        else
            EXPECT_TRUE(styled.empty());
    }
}

// A 20 x 40 widget holding 100 pixels of content, scrolled 30 down.
Widget* scrolled_list(Widget* root) {
    Widget* list = widget_alloc(root);
    widget_set_size(list, 20, 40);
    Widget* content = widget_alloc(list);
    widget_set_size(content, 10, 100);
    lv_obj_t* o = &list->base;
    lv_obj_set_style_width(o, 2, LV_PART_SCROLLBAR);
    lv_obj_set_style_length(o, 3, LV_PART_SCROLLBAR);
    // The thumb is drawn in the background colour and the track in the outline colour. They must
    // differ, or the pixel test could not tell the two apart.
    lv_obj_set_style_bg_color(o, lv_color_white(), LV_PART_SCROLLBAR);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, LV_PART_SCROLLBAR);
    lv_obj_set_style_outline_color(o, lv_color_hex(0x808080), LV_PART_SCROLLBAR);
    lv_obj_set_style_outline_opa(o, LV_OPA_COVER, LV_PART_SCROLLBAR);
    // LVGL takes the movement of the content here, so -30 moves it up and the scroll position
    // becomes +30. Without animation the position is in place when the call returns.
    lv_obj_scroll_by(o, 0, -30, LV_ANIM_OFF);
    return list;
}

TEST_F(WidgetBase, ScrollbarIsDrawnOnlyWhenEnabled) {
    Widget* list = scrolled_list(screens.root(ViewBack));
    screens.render(ViewBack);
    EXPECT_EQ(screens.pixel(ViewBack, 19, 0), 0u);
    // LVGL's own scrollbar is off although its scrollbar part is styled; the private one takes its
    // look from those same styles.
    EXPECT_EQ(lv_obj_get_scrollbar_mode(&list->base), LV_SCROLLBAR_MODE_OFF);

    widget_set_scrollbar_enabled(list, true);
    screens.render(ViewBack);
    // Track (outline colour 0x80 at 255 x 255 / 256) in columns 18..19; 30
    // above and 30 below, so the thumb is 40 x 40 / 100 = 16 high from
    // ceil(30 x 24 / 60) = 12.
    const uint8_t track = screens.pixel(ViewBack, 19, 0);
    EXPECT_NEAR(track, 0x80, 1);
    EXPECT_EQ(screens.pixel(ViewBack, 17, 0), 0u);
    for(int y = 0; y < 40; y++) {
        SCOPED_TRACE(y);
        // The 24 above is the thumb's free travel, 40 - 16. At the full scroll of 60 the thumb
        // would start at row 24 and end on the last row.
        bool thumb = y >= 12 && y < 28;
        EXPECT_EQ(screens.pixel(ViewBack, 18, y), thumb ? 0xFFu : track);
    }
}

std::vector<std::string> heard;

bool record_input(Widget* w, const InputEvent* event) {
    // Logged before the key is looked at, so the list shows who was offered the event, not who
    // took it. The context must be a name set by listener(), since a null one cannot become a
    // string.
    heard.push_back((const char*)widget_get_context(w));
    // Decides by the key alone, which is why the long press of OK counts as consumed too.
    return event->key == InputKeyOk;
}

const WidgetClassData listening_data = {record_input, {nullptr, nullptr}, nullptr};
const lv_obj_class_t listening_class = {.base_class = &widget_lvgl_class,
                                        .user_data = (void*)&listening_data,
                                        .name = "listening",
                                        .instance_size = sizeof(Widget)};

Widget* listener(Widget* parent, const char* name) {
    Widget* w = make(&listening_class, parent);
    widget_set_context(w, (void*)name);
    return w;
}

TEST_F(WidgetBase, InputReachesEveryVisibleChildAndAClassCallbackDecidesForItsOwn) {
    Widget* top = widget_alloc(screens.root(ViewBack));
    Widget* a = listener(top, "a");
    listener(a, "inside a");  // a's own callback decides: never offered
    listener(top, "b");
    widget_set_visible(listener(top, "hidden"), false);
    const struct {
        InputEvent event;
        bool consumed;
    } cases[] = {
        {view_key(InputKeyOk), true},   // a takes it, b still hears it
        {view_key(InputKeyUp), false},  // nobody takes it; no scrollbar to scroll
        {view_key(InputKeyOk, InputTypeLong), true},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.event.key);
        heard.clear();
        EXPECT_EQ(widget_input(top, &c.event), c.consumed);
        EXPECT_EQ(heard, (std::vector<std::string>{"a", "b"}));
    }
    // Visibility also counts for the widget the event is handed to: a and b are still visible
    // themselves, yet neither hears OK.
    widget_set_visible(top, false);
    heard.clear();
    InputEvent ok = view_key(InputKeyOk);
    EXPECT_FALSE(widget_input(top, &ok));
    EXPECT_TRUE(heard.empty());
}

TEST_F(WidgetBase, UpAndDownScrollAWidgetWithItsScrollbarByAnEighthOfTheDisplay) {
    Widget* list = scrolled_list(screens.root(ViewBack));  // scrolled 30 of 60
    InputEvent up = view_key(InputKeyUp), down = view_key(InputKeyDown), long_up = view_key(InputKeyUp, InputTypeLong),
               left = view_key(InputKeyLeft);
    EXPECT_FALSE(widget_input(list, &down));  // scrollbar off
    widget_set_scrollbar_enabled(list, true);
    EXPECT_TRUE(widget_input(list, &down));
    EXPECT_EQ(lv_obj_get_scroll_y(&list->base), 40);  // 80 / 8
    // From 40, four steps of 10 come down to 0.
    EXPECT_TRUE(widget_input(list, &up));
    EXPECT_TRUE(widget_input(list, &up));
    EXPECT_TRUE(widget_input(list, &up));
    EXPECT_TRUE(widget_input(list, &up));
    EXPECT_EQ(lv_obj_get_scroll_y(&list->base), 0);  // bounded by the content
    EXPECT_FALSE(widget_input(list, &long_up));
    EXPECT_FALSE(widget_input(list, &left));
}

}  // namespace
