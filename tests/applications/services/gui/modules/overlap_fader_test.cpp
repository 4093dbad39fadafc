// The overlap fader: a black gradient strip just outside one side of its
// target, placed again after the target's flex layout has run.
#include <gtest/gtest.h>

#include "flex_layout.h"
#include "overlap_fader.h"
#include "view_screens.h"

namespace {

class Fader : public ::testing::Test {
protected:
    void SetUp() override { screens.start(); }
    void TearDown() override { screens.stop(); }
    ViewScreens screens;
};

lv_area_t area_of(Widget* w) {
    lv_area_t a;
    lv_obj_get_coords(&w->base, &a);
    return a;
}

// A 72 x 9 row: a growing filler, then a 12-pixel target at the right.
struct Row {
    FlexLayout* row;
    Widget* target;
    OverlapFader* fader;
};

Row make_row(Widget* root) {
    Widget* area = widget_alloc(root);
    widget_set_size(area, 72, 9);
    Row r;
    r.row = flex_layout_alloc(area, FlexLayoutTypeRow);
    Widget* filler = widget_alloc(flex_layout_get_base(r.row));
    flex_layout_set_child_widget_grow(r.row, filler, 1);
    r.target = widget_alloc(flex_layout_get_base(r.row));
    widget_set_width(r.target, 12);
    r.fader = overlap_fader_alloc(flex_layout_get_base(r.row));
    widget_set_width(overlap_fader_get_base(r.fader), 10);
    return r;
}

TEST_F(Fader, EachSideGetsItsAlignmentAndGradient) {
    const struct {
        OverlapFaderSide side;
        lv_align_t align;
        lv_grad_dir_t dir;
        lv_opa_t first, last;
    } cases[] = {
        {OverlapFaderSideLeft, LV_ALIGN_OUT_LEFT_MID, LV_GRAD_DIR_HOR, 0, 255},
        {OverlapFaderSideRight, LV_ALIGN_OUT_RIGHT_MID, LV_GRAD_DIR_HOR, 255, 0},
        {OverlapFaderSideTop, LV_ALIGN_OUT_TOP_MID, LV_GRAD_DIR_VER, 0, 255},
        {OverlapFaderSideBottom, LV_ALIGN_OUT_BOTTOM_MID, LV_GRAD_DIR_VER, 255, 0},
    };
    Widget* target = widget_alloc(screens.root(ViewBack));
    widget_set_size(target, 20, 20);
    widget_set_align(target, AlignCenter);
    OverlapFader* fader = overlap_fader_alloc(screens.root(ViewBack));
    widget_set_size(overlap_fader_get_base(fader), 6, 6);
    for(const auto& c : cases) {
        SCOPED_TRACE(c.side);
        overlap_fader_align_to(fader, target, c.side);
        EXPECT_EQ(fader->alignment, c.align);
        const lv_grad_dsc_t* g = lv_obj_get_style_bg_grad(&fader->base.base, 0);
        ASSERT_EQ(g, &fader->gradient_dscriptor);
        EXPECT_EQ(g->dir, c.dir);
        EXPECT_EQ(g->stops_count, 2);
        EXPECT_EQ(g->stops[0].opa, c.first);
        EXPECT_EQ(g->stops[1].opa, c.last);
        EXPECT_EQ(g->stops[1].frac, 255);
    }
    lv_area_t t = area_of(target), f = area_of(overlap_fader_get_base(fader));
    EXPECT_EQ(f.y1, t.y2 + 1);  // bottom, the last case
}

TEST_F(Fader, InAFlexRowItIsPlacedAfterTheNextLayoutPassAndRealignFollowsTheTarget) {
    Row r = make_row(screens.root(ViewFront));
    // The row has not been laid out yet: the target is not where it will be.
    overlap_fader_align_to(r.fader, r.target, OverlapFaderSideLeft);
    EXPECT_NE(r.fader->layout_parent, nullptr);
    lv_obj_update_layout(&r.target->base);
    lv_area_t t = area_of(r.target), f = area_of(overlap_fader_get_base(r.fader));
    EXPECT_EQ(t.x1, 60);
    EXPECT_EQ(f.x2, t.x1 - 1);
    EXPECT_EQ(f.x1, 50);
    EXPECT_EQ(r.fader->layout_parent, nullptr);  // one shot

    // The target grows to the left; the fader stays until realigned.
    widget_set_width(r.target, 20);
    lv_obj_update_layout(&r.target->base);
    EXPECT_EQ(area_of(overlap_fader_get_base(r.fader)).x1, 50);
    overlap_fader_realign(r.fader);
    EXPECT_EQ(area_of(overlap_fader_get_base(r.fader)).x2, area_of(r.target).x1 - 1);
}

TEST_F(Fader, DeletingItWhileItWaitsLeavesNoCallback) {
    Row r = make_row(screens.root(ViewFront));
    overlap_fader_align_to(r.fader, r.target, OverlapFaderSideLeft);
    uint32_t waiting = r.row->base.base.event_cnt;
    widget_free(overlap_fader_get_base(r.fader));
    EXPECT_EQ(r.row->base.base.event_cnt, waiting - 1);
    lv_obj_update_layout(&r.target->base);  // would call into the freed fader
}

}  // namespace
