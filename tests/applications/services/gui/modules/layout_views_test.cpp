// Progress bar, flex layout and flex box: the sizes and places they give
// their children, read back after a layout pass.
#include <gtest/gtest.h>

#include "flex_box.h"
#include "flex_layout.h"
#include "progress_bar.h"
#include "view_screens.h"

namespace {

// Builds small widget trees on the back display and compares the resulting sizes and positions
// with values worked out by hand. The fixture starts the screens before each test and stops them
// afterwards. fixed makes children with both sizes set, and coords runs the pending layout before
// reading an area, so a test can change a widget and measure it straight away.
class LayoutViews : public ::testing::Test {
protected:
    void SetUp() override { screens.start(); }
    void TearDown() override { screens.stop(); }
    ViewScreens screens;
};

lv_obj_t* obj(Widget* w) {
    return &w->base;
}

// The x2 and y2 of an LVGL area are inclusive: a 10-pixel widget at x 0 ends at 9. Hence the + 1
// wherever a test below steps from one widget's end to the next one's start.
lv_area_t coords(lv_obj_t* o) {
    lv_obj_update_layout(o);
    lv_area_t a;
    lv_obj_get_coords(o, &a);
    return a;
}

Widget* fixed(Widget* parent, int32_t w, int32_t h) {
    Widget* c = widget_alloc(parent);
    widget_set_width(c, w);
    widget_set_height(c, h);
    return c;
}

TEST_F(LayoutViews, ProgressBarFillIsTheValuesShareOfTheBar) {
    Widget* box = fixed(screens.root(ViewBack), 50, 6);
    ProgressBar* bar = progress_bar_alloc(box);
    // The bar is 50 pixels wide, so a value of 42 fills 50 * 42 / 100 = 21. A value of 150 gives
    // 75: the fill is not clamped to the bar.
    const struct {
        int32_t value;
        int32_t width;
    } cases[] = {{0, 0}, {42, 21}, {100, 50}, {150, 75}};
    for(const auto& c : cases) {
        SCOPED_TRACE(c.value);
        progress_bar_set_value(bar, c.value);
        lv_area_t fill = coords(bar->bar);
        EXPECT_EQ(lv_obj_get_width(bar->bar), c.width);
        EXPECT_EQ(fill.y1, 0);
        EXPECT_EQ(lv_obj_get_height(bar->bar), 6);
    }
    // The bar keeps its own width even after the last case made the fill wider than it.
    EXPECT_EQ(lv_obj_get_width(obj(progress_bar_get_base(bar))), 50);
}

TEST_F(LayoutViews, FlexLayoutStretchesNewChildrenAcrossItsFlow) {
    Widget* area = fixed(screens.root(ViewBack), 100, 40);
    FlexLayout* column = flex_layout_alloc(area, FlexLayoutTypeColumn);
    Widget* in_column = widget_alloc(flex_layout_get_base(column));
    widget_set_height(in_column, 5);
    FlexLayout* row = flex_layout_alloc(area, FlexLayoutTypeRow);
    // Only the width is set here; the height of 40 expected below comes from the row stretching
    // its child across the area.
    Widget* in_row = widget_alloc(flex_layout_get_base(row));
    widget_set_width(in_row, 7);
    Widget* overridden = widget_alloc(flex_layout_get_base(row));
    // A size set after allocation wins over the stretch, so the height is 3 and not 40.
    widget_set_size(overridden, 7, 3);

    lv_area_t a = coords(obj(in_column));
    EXPECT_EQ(lv_area_get_width(&a), 100);
    EXPECT_EQ(lv_area_get_height(&a), 5);
    a = coords(obj(in_row));
    EXPECT_EQ(lv_area_get_width(&a), 7);
    EXPECT_EQ(lv_area_get_height(&a), 40);
    a = coords(obj(overridden));
    EXPECT_EQ(lv_area_get_height(&a), 3);
    EXPECT_EQ(a.x1, 7);  // after in_row in the row
}

TEST_F(LayoutViews, FlexLayoutSpacingAlignAndGrow) {
    Widget* area = fixed(screens.root(ViewBack), 100, 20);
    FlexLayout* row = flex_layout_alloc(area, FlexLayoutTypeRow);
    flex_layout_set_spacing(row, 4);
    flex_layout_set_align(row, FlexLayoutAlignEnd, FlexLayoutAlignCenter, FlexLayoutAlignStart);
    Widget* a = fixed(flex_layout_get_base(row), 10, 6);
    Widget* b = fixed(flex_layout_get_base(row), 10, 6);
    lv_area_t ca = coords(obj(a)), cb = coords(obj(b));
    // End alignment puts b at 90 to 99; with the gap of 4, a lies at 76 to 85.
    EXPECT_EQ(cb.x2, 99);
    EXPECT_EQ(ca.x2 + 1 + 4, cb.x1);
    // Centred across the row: (20 - 6) / 2 = 7.
    EXPECT_EQ(ca.y1, 7);

    flex_layout_set_child_widget_grow(row, a, 1);
    ca = coords(obj(a));
    // Once a grows it takes all the free width, 86 pixels, so End alignment has nothing left to
    // shift and a starts at 0.
    EXPECT_EQ(ca.x1, 0);
    EXPECT_EQ(lv_area_get_width(&ca), 100 - 4 - 10);

    // A widget elsewhere is left alone.
    Widget* stranger = fixed(area, 10, 6);
    // stranger is a child of area and not of row, so the call must not touch its grow value.
    flex_layout_set_child_widget_grow(row, stranger, 1);
    EXPECT_EQ(lv_obj_get_style_flex_grow(obj(stranger), 0), 0);
}

TEST_F(LayoutViews, FlexBoxIsSizedToItsChildren) {
    FlexBox* box = flex_box_alloc(screens.root(ViewBack));
    flex_box_set_flow(box, FlexBoxFlowColumn);
    flex_box_set_align(box, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(box, 3);
    Widget* a = fixed(flex_box_get_base(box), 20, 5);
    Widget* b = fixed(flex_box_get_base(box), 10, 5);
    lv_area_t cbox = coords(obj(flex_box_get_base(box)));
    EXPECT_EQ(lv_area_get_width(&cbox), 20);
    // Two heights of 5 and one gap of 3 make 13; spacing goes between children, not around them.
    EXPECT_EQ(lv_area_get_height(&cbox), 13);
    lv_area_t ca = coords(obj(a)), cb = coords(obj(b));
    EXPECT_EQ(cb.y1, ca.y2 + 1 + 3);
    EXPECT_EQ(cb.x1, 5);  // centred across

    FlexBox* row = flex_box_alloc(screens.root(ViewBack));
    flex_box_set_flow(row, FlexBoxFlowRow);
    flex_box_set_spacing(row, 2);
    fixed(flex_box_get_base(row), 4, 4);
    fixed(flex_box_get_base(row), 4, 4);
    lv_area_t crow = coords(obj(flex_box_get_base(row)));
    // Along a row the widths add up instead: 4 + 2 + 4 = 10.
    EXPECT_EQ(lv_area_get_width(&crow), 10);
}

}  // namespace
