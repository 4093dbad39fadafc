// The toolkit's objects, styles, layout, displays and software renderer,
// judged by golden images and by hand-computed coordinates and pixels.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden_image.h"
#include "lvgl.h"
#include "test_font.h"
#include "toolkit_scene.h"

namespace {

// The display keeps raw pointers to this struct (as user data) and to the storage of frame (as its
// draw buffer), so neither may move or be resized while the display exists. flushed holds the
// pixel pointer of the latest flush, for comparison with that buffer.
struct Screen {
    lv_display_t* disp = nullptr;
    std::vector<uint8_t> frame;
    int flushes = 0;
    uint8_t* flushed = nullptr;
};

// Runs inside lv_refr_now, on the calling thread. Without lv_display_flush_ready the display would
// still count as flushing and a later refresh would wait on it.
void flush_cb(lv_display_t* disp, const lv_area_t*, uint8_t* px_map) {
    auto* s = (Screen*)lv_display_get_user_data(disp);
    s->flushes++;
    s->flushed = px_map;
    lv_display_flush_ready(disp);
}

class Toolkit : public ::testing::Test {
protected:
    void SetUp() override { lv_init(); }
    // Runs before the fixture's members are destroyed, so the frame buffer is still there while
    // the toolkit takes its displays down.
    void TearDown() override { lv_deinit(); }

    // Sets up the fixture's single Screen again on each call. A display from an earlier call must
    // be deleted first, because the assign below may free the buffer it draws into.
    Screen& make(int w, int h, lv_color_format_t cf) {
        Screen& s = screen;
        s.disp = lv_display_create(w, h);
        lv_display_set_color_format(s.disp, cf);
        // One byte per pixel for L8 and three otherwise: 64 x 32 takes 2048 or 6144 bytes. The
        // 0xAA fill keeps a pixel that was never written from passing for black.
        s.frame.assign((size_t)w * h * (cf == LV_COLOR_FORMAT_L8 ? 1 : 3), 0xAA);
        // Direct mode with one full-size buffer keeps each pixel at its screen position, which
        // lets the tests find pixel (x, y) at (y * w + x) times the bytes per pixel.
        lv_display_set_buffers(s.disp, s.frame.data(), nullptr, (uint32_t)s.frame.size(),
                               LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_display_set_user_data(s.disp, &s);
        lv_display_set_flush_cb(s.disp, flush_cb);
        return s;
    }

    // The refresh also settles the layout, so tests call this before they read coordinates or
    // pixels. The stride passed on is w * bpp, with no padding between rows.
    void golden(const std::string& name) {
        lv_refr_now(screen.disp);
        int w = lv_display_get_horizontal_resolution(screen.disp);
        int h = lv_display_get_vertical_resolution(screen.disp);
        lv_color_format_t cf = lv_display_get_color_format(screen.disp);
        int bpp = cf == LV_COLOR_FORMAT_L8 ? 1 : 3;
        expect_golden(name, screen.frame.data(), w, h, w * bpp, cf);
    }

    Screen screen;
};

// Opacity is set along with the colour because an object's background is transparent by default.
// Selector 0 means the main part in its default state, and these local styles can be overridden by
// a later call with the same selector, as build_rects does for its translucent box.
lv_obj_t* plain(lv_obj_t* parent, int32_t w, int32_t h, uint32_t rgb) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_set_size(o, w, h);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(o, lv_color_hex(rgb), 0);
    return o;
}

// Shared by the RGB888 and L8 tests. The opaque white screen gives the translucent boxes a known
// colour to blend with, so the results can be worked out by hand.
void build_rects(lv_obj_t* scr) {
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(scr, lv_color_hex(0xFFFFFF), 0);
    lv_obj_t* half = plain(scr, 14, 14, 0xFF0000);
    lv_obj_set_pos(half, 1, 1);
    lv_obj_set_style_bg_opa(half, LV_OPA_50, 0);
    lv_obj_t* round = plain(scr, 14, 14, 0x0000FF);
    lv_obj_set_pos(round, 17, 1);
    lv_obj_set_style_radius(round, 5, 0);
    lv_obj_t* grad = plain(scr, 28, 6, 0x104224);
    lv_obj_set_pos(grad, 33, 1);
    lv_obj_set_style_bg_grad_dir(grad, LV_GRAD_DIR_HOR, 0);
    lv_obj_set_style_bg_grad_color(grad, lv_color_hex(0x16A34A), 0);
    lv_obj_t* border = plain(scr, 16, 12, 0xFFFF00);
    lv_obj_set_pos(border, 33, 10);
    lv_obj_set_style_border_width(border, 2, 0);
    lv_obj_set_style_border_color(border, lv_color_hex(0x000000), 0);
    lv_obj_set_style_radius(border, 4, 0);
    lv_obj_t* faded = plain(scr, 10, 10, 0x00FF00);
    lv_obj_set_pos(faded, 52, 18);
    lv_obj_set_style_opa(faded, LV_OPA_30, 0);
}

TEST_F(Toolkit, RectanglesWithOpacityRadiusGradientAndBorder) {
    make(64, 32, LV_COLOR_FORMAT_RGB888);
    build_rects(lv_screen_active());
    golden("rects_rgb888");
    // Half-opaque red over white, by hand: (255*127 + 255*128) / 255 = 255 red, 128 green and blue.
    const uint8_t* p = &screen.frame[(5 * 64 + 5) * 3];
    // Bytes lie in the order blue, green, red, so p[2] is red. Pixel (5, 5) starts at byte (5 * 64
    // + 5) * 3 = 975, well inside the box that covers 1 to 14 on both axes.
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(p[1], 128);
    EXPECT_EQ(p[0], 128);
    // The gradient's two ends are its two colours.
    const uint8_t* left = &screen.frame[(2 * 64 + 33) * 3];
    // The box starts at x = 33 and is 28 wide, so its last column is 33 + 28 - 1 = 60. Row 2 lies
    // within its rows 1 to 6.
    const uint8_t* right = &screen.frame[(2 * 64 + 60) * 3];
    EXPECT_EQ((left[2] << 16) | (left[1] << 8) | left[0], 0x104224);
    EXPECT_EQ((right[2] << 16) | (right[1] << 8) | right[0], 0x16A34A);
    // The rounded corner leaves its outermost pixel white.
    const uint8_t* corner = &screen.frame[(1 * 64 + 17) * 3];
    EXPECT_EQ(corner[0], 255);
}

TEST_F(Toolkit, L8DisplayStoresLuminance) {
    make(64, 32, LV_COLOR_FORMAT_L8);
    build_rects(lv_screen_active());
    struct Case {
        uint32_t rgb;
        // The weights add up to 256, so a grey keeps its value (0x808080 gives 128). The shift
        // rounds down: pure red is 54 * 255 = 13770, and 13770 / 256 gives 53.
        uint8_t grey;  // (54 r + 183 g + 19 b) >> 8
    } cases[] = {{0xFF0000, 53}, {0x00FF00, 182}, {0x0000FF, 18}, {0x808080, 128}, {0xAAAAAA, 170}};
    int y = 24;
    for(const Case& c : cases) {
        lv_obj_t* o = plain(lv_screen_active(), 4, 4, c.rgb);
        // The index comes from the element's address, which works only because c is a reference
        // into cases. The patches start at x = 2, 7, 12, 17 and 22, leaving a one-pixel gap
        // between them and staying clear of the shapes from build_rects.
        lv_obj_set_pos(o, 2 + (int)(&c - cases) * 5, y);
    }
    golden("rects_l8");
    for(const Case& c : cases) {
        // Samples one pixel in from each patch's top left corner, away from its edges. An L8 pixel
        // is one byte, so the index needs no factor of three.
        int x = 3 + (int)(&c - cases) * 5;
        EXPECT_EQ(screen.frame[(size_t)(y + 1) * 64 + x], c.grey) << std::hex << c.rgb;
    }
}

TEST_F(Toolkit, FlushGetsTheWholeBufferOnlyWhenSomethingChanged) {
    make(16, 8, LV_COLOR_FORMAT_RGB888);
    lv_refr_now(screen.disp);
    // A new display starts out wholly invalid, so its first refresh draws and flushes even with an
    // empty screen.
    EXPECT_EQ(screen.flushes, 1);
    EXPECT_EQ(screen.flushed, screen.frame.data());
    lv_refr_now(screen.disp);
    // Nothing was invalidated since the last refresh, so the count must stay at 1.
    EXPECT_EQ(screen.flushes, 1);
    // Creating and styling the object invalidates its area. It has no position set, so it sits at
    // (0, 0), where the pixel checks below look.
    plain(lv_screen_active(), 4, 4, 0xFF0000);
    lv_refr_now(screen.disp);
    EXPECT_EQ(screen.flushes, 2);
    EXPECT_EQ(screen.frame[2], 0xFF);  // red at the top left, blue byte first
    EXPECT_EQ(screen.frame[0], 0x00);
}

// Three 6 x 4 items in a 48-pixel row, by main placement: their x.
TEST_F(Toolkit, FlexMainPlacements) {
    make(48, 48, LV_COLOR_FORMAT_RGB888);
    struct Case {
        lv_flex_align_t place;
        // The items take 18 of 48 pixels, which leaves 30. Evenly spaced gives four gaps of 30 / 4
        // = 7, so 7, 7 + 6 + 7 = 20 and 33. Around gives each item 10, half on either side: 5, 21,
        // 37. Between gives two gaps of 15: 0, 21, 42.
        int32_t x[3];
    } cases[] = {
        {LV_FLEX_ALIGN_START, {0, 6, 12}},          {LV_FLEX_ALIGN_END, {30, 36, 42}},
        {LV_FLEX_ALIGN_CENTER, {15, 21, 27}},       {LV_FLEX_ALIGN_SPACE_EVENLY, {7, 20, 33}},
        {LV_FLEX_ALIGN_SPACE_AROUND, {5, 21, 37}},  {LV_FLEX_ALIGN_SPACE_BETWEEN, {0, 21, 42}},
    };
    lv_obj_t* scr = lv_screen_active();
    std::vector<lv_obj_t*> rows;
    int y = 0;
    for(const Case& c : cases) {
        lv_obj_t* row = lv_obj_create(scr);
        // A row 6 high with items 4 high leaves 2 pixels, so centring puts each item at y = 1. At
        // a pitch of 8 the six rows end at 5 * 8 + 6 = 46, inside the 48-pixel screen.
        lv_obj_set_size(row, 48, 6);
        lv_obj_set_pos(row, 0, y);
        y += 8;
        lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(row, c.place, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
        // The colours come out as 0x3050F0, 0x7090F0 and 0xB0D0F0, so the image tells the items
        // apart.
        for(uint32_t k = 0; k < 3; k++) plain(row, 6, 4, 0x3050F0 + k * 0x404000);
        rows.push_back(row);
    }
    golden("flex_main_place");
    for(size_t i = 0; i < rows.size(); i++) {
        for(int k = 0; k < 3; k++) {
            lv_obj_t* item = lv_obj_get_child(rows[i], k);
            EXPECT_EQ(lv_obj_get_x(item), cases[i].x[k]) << "case " << i << " item " << k;
            EXPECT_EQ(lv_obj_get_y(item), 1) << "centred on the cross axis";
        }
    }
}

TEST_F(Toolkit, FlexGapsGrowMarginsCrossPlaceAndAFloatingChild) {
    make(48, 32, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* col = lv_obj_create(lv_screen_active());
    lv_obj_set_size(col, 40, 30);
    lv_obj_set_style_pad_all(col, 2, 0);
    lv_obj_set_style_bg_opa(col, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(col, lv_color_hex(0x202020), 0);
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(col, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START);
    lv_obj_set_style_pad_row(col, 3, 0);
    lv_obj_t* a = plain(col, 10, 4, 0xFF0000);
    // The height of 1 is only a placeholder: flex grow replaces it with the space the other items
    // and the gaps leave over.
    lv_obj_t* grow = plain(col, 20, 1, 0x00FF00);
    lv_obj_set_flex_grow(grow, 1);
    lv_obj_t* b = plain(col, 8, 5, 0x0000FF);
    lv_obj_set_style_margin_right(b, 3, 0);
    lv_obj_t* floating = plain(col, 6, 6, 0xFFFFFF);
    // Takes the object out of the flow, so it uses no height and adds no gap. Three items remain,
    // with two gaps of 3 between them.
    lv_obj_add_flag(floating, LV_OBJ_FLAG_FLOATING);
    lv_obj_align(floating, LV_ALIGN_TOP_LEFT, 1, 1);
    golden("flex_column_grow_floating");
    // Content box 36 x 26 at (2, 2); items end-aligned on the cross axis.
    EXPECT_EQ(lv_obj_get_x(a), 2 + 36 - 10);
    EXPECT_EQ(lv_obj_get_y(a), 2);
    EXPECT_EQ(lv_obj_get_y(grow), 2 + 4 + 3);
    EXPECT_EQ(lv_obj_get_height(grow), 26 - 4 - 5 - 2 * 3);
    EXPECT_EQ(lv_obj_get_x(b), 2 + 36 - 8 - 3);
    EXPECT_EQ(lv_obj_get_y(b), 2 + 26 - 5);
    EXPECT_EQ(lv_obj_get_x(floating), 2 + 1);  // outside the flow, placed by its own alignment
    EXPECT_EQ(lv_obj_get_y(floating), 2 + 1);
}

TEST_F(Toolkit, ContentSizedRowAndAlignTo) {
    make(48, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* row = lv_obj_create(lv_screen_active());
    lv_obj_set_size(row, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(row, 2, 0);
    lv_obj_set_style_pad_all(row, 1, 0);
    plain(row, 5, 3, 0xFF0000);
    plain(row, 7, 6, 0x00FF00);
    lv_obj_center(row);
    lv_obj_t* marker = plain(lv_screen_active(), 3, 3, 0xFFFFFF);
    // The position is worked out once from where row is now and does not follow it later, so row
    // must already have its children and be centred.
    lv_obj_align_to(marker, row, LV_ALIGN_OUT_RIGHT_MID, 1, 0);
    golden("content_row_align_to");
    EXPECT_EQ(lv_obj_get_width(row), 1 + 5 + 2 + 7 + 1);
    EXPECT_EQ(lv_obj_get_height(row), 1 + 6 + 1);
    // Row is 16 x 8 on a 48 x 16 screen, so it sits at (16, 4). The marker then lands at x = 16 +
    // 16 + 1 = 33 and y = 4 + 5 / 2 = 6, the half pixel being dropped.
    EXPECT_EQ(lv_obj_get_x(row), (48 - 16) / 2);
    EXPECT_EQ(lv_obj_get_x(marker), lv_obj_get_x(row) + 16 + 1);
    EXPECT_EQ(lv_obj_get_y(marker), lv_obj_get_y(row) + (8 - 3) / 2);
}

TEST_F(Toolkit, LabelLongModes) {
    make(64, 64, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* scr = lv_screen_active();
    lv_obj_set_style_text_font(scr, &toolkit_test_font, 0);
    lv_obj_set_style_text_color(scr, lv_color_hex(0xFFFFFF), 0);
    struct Case {
        lv_label_long_mode_t mode;
        // The wrapped label has content height, so it can grow by a line. The others are held to
        // 7, one line of the font, which leaves any overflow to the long mode.
        int32_t w, h;
        const char* text;
    } cases[] = {
        {LV_LABEL_LONG_WRAP, 30, LV_SIZE_CONTENT, "ab cd ef gh"},
        {LV_LABEL_LONG_DOT, 30, 7, "abcdefghijkl"},
        {LV_LABEL_LONG_CLIP, 18, 7, "abcdefgh"},
        {LV_LABEL_LONG_SCROLL_CIRCULAR, 40, 7, "abcdefghijk"},
    };
    std::vector<lv_obj_t*> labels;
    int y = 0;
    for(const Case& c : cases) {
        lv_obj_t* l = lv_label_create(scr);
        lv_label_set_long_mode(l, c.mode);
        lv_label_set_text(l, c.text);
        lv_obj_set_size(l, c.w, c.h);
        lv_obj_set_pos(l, 1, y);
        // A pitch of 16 leaves room for the wrapped label's two lines, 14 pixels in all.
        y += 16;
        labels.push_back(l);
    }
    // The label keeps this pointer, so the array must outlive it; static storage does. The check
    // further down compares addresses, not characters, since EXPECT_EQ does that for char
    // pointers.
    static const char kStatic[] = "st";
    lv_obj_t* st = lv_label_create(scr);
    lv_label_set_text_static(st, kStatic);
    lv_obj_set_pos(st, 44, 0);
    golden("label_long_modes");
    EXPECT_EQ(lv_obj_get_height(labels[0]), 7 * 2) << "two lines of 7: 'ab cd ' then 'ef gh'";
    EXPECT_EQ(lv_label_get_text(st), kStatic) << "static text is shown without a copy";
    EXPECT_EQ(lv_obj_get_width(st), 2 * 4) << "content width: the two letters' advances";
}

// A theme styles each new object before its constructor runs; the display
// hears of the object after it.
const lv_obj_class_t* g_seen_class = nullptr;
bool g_theme_ran_first = false;
// The three callbacks below append to this log in the order they run, and the test compares the
// whole sequence.
std::vector<std::string> g_order;
lv_style_t g_theme_style;

// Only the theme's style sets a left padding of 7, so finding that value here shows that the style
// was attached before the constructor ran.
void probe_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    g_order.push_back("constructor");
    g_theme_ran_first = lv_obj_get_style_pad_left(obj, 0) == 7;
}
// A class of its own lets theme_apply and on_create pick out this one object by type and ignore
// others. It adds no fields, hence the instance size of a plain object.
const lv_obj_class_t probe_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = probe_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "probe",
    .width_def = 0,
    .height_def = 0,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = 0,
};

void theme_apply(lv_theme_t*, lv_obj_t* obj) {
    if(lv_obj_check_type(obj, &probe_class)) {
        g_order.push_back("theme");
        lv_obj_add_style(obj, &g_theme_style, 0);
    }
}

void on_create(lv_event_t* e) {
    auto* obj = (lv_obj_t*)lv_event_get_param(e);
    if(lv_obj_check_type(obj, &probe_class)) g_order.push_back("create event");
}

TEST_F(Toolkit, ThemeRunsBeforeTheConstructorAndTheDisplayHearsAfter) {
    make(16, 16, LV_COLOR_FORMAT_RGB888);
    lv_style_init(&g_theme_style);
    lv_style_set_pad_left(&g_theme_style, 7);
    lv_theme_t theme{};
    theme.apply_cb = theme_apply;
    lv_display_set_theme(screen.disp, &theme);
    // Registered before the object is made, because the create event is sent during
    // lv_obj_class_init_obj and would otherwise be missed.
    lv_display_add_event_cb(screen.disp, on_create, LV_EVENT_CREATE, nullptr);
    g_order.clear();
    // This call only allocates the object and links it to its parent. The theme, the constructor
    // and the create event all belong to lv_obj_class_init_obj.
    lv_obj_t* obj = lv_obj_class_create_obj(&probe_class, lv_screen_active());
    lv_obj_class_init_obj(obj);
    EXPECT_EQ(g_order, (std::vector<std::string>{"theme", "constructor", "create event"}));
    EXPECT_TRUE(g_theme_ran_first);
    // The object refers to the theme's style, so it goes before the style is reset.
    lv_obj_delete(obj);
    lv_style_reset(&g_theme_style);
}

TEST_F(Toolkit, StylePrecedenceStatesAndInheritance) {
    make(16, 16, LV_COLOR_FORMAT_RGB888);
    lv_style_t first, second, focused;
    lv_style_init(&first);
    lv_style_init(&second);
    lv_style_init(&focused);
    lv_style_set_text_color(&first, lv_color_hex(0x111111));
    lv_style_set_text_color(&second, lv_color_hex(0x222222));
    lv_style_set_text_color(&focused, lv_color_hex(0x333333));
    lv_obj_t* parent = lv_obj_create(lv_screen_active());
    lv_obj_t* child = lv_obj_create(parent);
    // The styles are added as first, focused, second, so that order and state pull apart: second
    // wins in the default state by being later, yet focused wins once the state matches although
    // it was added earlier.
    lv_obj_add_style(parent, &first, 0);
    lv_obj_add_style(parent, &focused, LV_STATE_FOCUSED);
    lv_obj_add_style(parent, &second, 0);
    auto hex = [](lv_color_t c) { return (c.red << 16) | (c.green << 8) | c.blue; };
    EXPECT_EQ(hex(lv_obj_get_style_text_color(parent, 0)), 0x222222) << "the later style wins";
    EXPECT_EQ(hex(lv_obj_get_style_text_color(child, 0)), 0x222222) << "text colour is inherited";
    lv_obj_add_state(parent, LV_STATE_FOCUSED);
    EXPECT_EQ(hex(lv_obj_get_style_text_color(parent, 0)), 0x333333) << "a matching state beats the default";
    // State is weighed before the local or added origin, and origin only decides between equal
    // states. That is why this local colour loses and the next one, set for the focused state,
    // wins.
    lv_obj_set_style_text_color(parent, lv_color_hex(0x444444), 0);
    EXPECT_EQ(hex(lv_obj_get_style_text_color(parent, 0)), 0x333333) << "a local default loses to a state style";
    lv_obj_set_style_text_color(parent, lv_color_hex(0x555555), LV_STATE_FOCUSED);
    EXPECT_EQ(hex(lv_obj_get_style_text_color(parent, 0)), 0x555555) << "local beats added at the same state";
    EXPECT_EQ(lv_obj_get_style_bg_opa(child, 0), LV_OPA_TRANSP) << "background is not inherited";
    // Deletes child as well. Both must be gone before the styles, which are locals of this test,
    // are reset.
    lv_obj_delete(parent);
    lv_style_reset(&first);
    lv_style_reset(&second);
    lv_style_reset(&focused);
}

// Drawn here on the refreshing thread; toolkit_thread_test draws the same
// scene on the render thread against the same references.
TEST_F(Toolkit, SceneOnBothDisplays) {
    make(72, 16, LV_COLOR_FORMAT_RGB888);
    toolkit_scene_build(screen.disp);
    golden("scene_front");
    // make reuses the same Screen and reassigns its buffer from 72 * 16 * 3 = 3456 to 160 * 80 =
    // 12800 bytes, so the first display has to go before that.
    lv_display_delete(screen.disp);
    make(160, 80, LV_COLOR_FORMAT_L8);
    toolkit_scene_build(screen.disp);
    golden("scene_back");
}

// A dotted label whose line spacing cancels its font's line height (a font
// file's height and a theme's negative spacing) must still draw.
TEST_F(Toolkit, DotsWhenLineSpacingCancelsTheLineHeight) {
    make(32, 8, LV_COLOR_FORMAT_RGB888);
    // Works on a copy, so the shared fixture font keeps its own line height for the other tests.
    lv_font_t flat = toolkit_test_font;
    flat.line_height = 2;
    lv_obj_t* l = lv_label_create(lv_screen_active());
    lv_obj_set_style_text_font(l, &flat, 0);
    // The step from line to line becomes 2 + (-2) = 0, a value that cannot serve as a divisor when
    // working out how many lines fit.
    lv_obj_set_style_text_line_space(l, -2, 0);
    lv_label_set_long_mode(l, LV_LABEL_LONG_DOT);
    lv_obj_set_size(l, 16, 1);
    lv_label_set_text(l, "abcdefgh\nijkl");
    lv_refr_now(screen.disp);
    // No image is compared: the point is that the refresh comes to an end and its frame reaches
    // the flush callback.
    EXPECT_EQ(screen.flushes, 1);
}

}  // namespace
