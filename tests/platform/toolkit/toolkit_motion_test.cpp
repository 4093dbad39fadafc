// Timers and animations on a tick the test moves, focus groups, the bar
// and the canvas.
#include <vector>

#include <gtest/gtest.h>

#include "golden_image.h"
#include "lvgl.h"
#include "test_font.h"

namespace {

// The clock LVGL reads through tick_cb. Time stands still unless a test moves it, so the expected
// ticks and values are exact.
uint32_t g_tick;
uint32_t tick_cb() {
    return g_tick;
}
void flush_cb(lv_display_t* disp, const lv_area_t*, uint8_t*) {
    lv_display_flush_ready(disp);
}

class Motion : public ::testing::Test {
protected:
    void SetUp() override {
        // Every absolute tick in the tests below counts from this 1000.
        g_tick = 1000;
        lv_init();
        // Set before a test creates any timer or animation, so that their start times come from
        // g_tick.
        lv_tick_set_cb(tick_cb);
    }
    void TearDown() override { lv_deinit(); }
    // Moves the tick to `t`, running the handler every millisecond.
    void run_to(uint32_t t) {
        // Single steps matter: a timer that is overdue by several periods runs once, not once for
        // each. A jump from 1000 to 1025 would record one run at 1025 instead of 1010 and 1020. A
        // `t` that is not ahead of the clock does nothing.
        while(g_tick < t) {
            g_tick++;
            lv_timer_handler();
        }
    }
};

std::vector<uint32_t> g_runs;
void timer_cb(lv_timer_t*) {
    g_runs.push_back(g_tick);
}

TEST_F(Motion, TimersRepeatPauseResumeAndReady) {
    g_runs.clear();
    lv_timer_t* t = lv_timer_create(timer_cb, 10, nullptr);
    // The timer deletes itself after its fourth run, at tick 1047 below, so `t` must not be used
    // past that point.
    lv_timer_set_repeat_count(t, 4);
    run_to(1025);
    EXPECT_EQ(g_runs, (std::vector<uint32_t>{1010, 1020}));
    lv_timer_pause(t);
    run_to(1045);
    EXPECT_EQ(g_runs.size(), 2u) << "paused";
    lv_timer_resume(t);
    // Moves one tick by hand, from 1045 to 1046. The last run was at 1020, so the next was due at
    // 1030 and happens at the first handler call after the resume.
    g_tick++;
    lv_timer_handler();
    EXPECT_EQ(g_runs.back(), 1046u) << "its period had passed while paused";
    // Makes the timer due at once: it runs at 1047, one tick after the run before it, instead of
    // at 1056.
    lv_timer_ready(t);
    g_tick++;
    lv_timer_handler();
    EXPECT_EQ(g_runs, (std::vector<uint32_t>{1010, 1020, 1046, 1047}));
    run_to(1200);
    EXPECT_EQ(g_runs.size(), 4u) << "four runs, then the timer is gone";
    lv_timer_t* p = lv_timer_create(timer_cb, 5, nullptr);
    // The new period counts from the creation at 1200, since the timer has not run yet: nothing at
    // 1249, the first run at 1250.
    lv_timer_set_period(p, 50);
    run_to(1249);
    EXPECT_EQ(g_runs.size(), 4u);
    run_to(1250);
    EXPECT_EQ(g_runs.back(), 1250u);
}

// Every value the animation wrote, with its tick, in the order of writing.
std::vector<std::pair<uint32_t, int32_t>> g_values;
int g_completed;
void exec_cb(void*, int32_t v) {
    g_values.push_back({g_tick, v});
}
void completed_cb(lv_anim_t*) {
    g_completed++;
}
// Gives the last value written at or before `t`. It scans the whole list and lets later entries
// win, which works because the ticks only grow. INT32_MIN means that nothing was written by then,
// and no test expects that value.
int32_t value_at(uint32_t t) {
    int32_t v = INT32_MIN;
    for(auto [when, value] : g_values)
        if(when <= t) v = value;
    return v;
}

TEST_F(Motion, EaseOutAnimationWithDelayAndRepeats) {
    g_values.clear();
    g_completed = 0;
    lv_anim_t a;
    lv_anim_init(&a);
    // Only its address is used, to identify the animation; exec_cb ignores the pointer, so the
    // variable needs no value.
    int var;
    lv_anim_set_var(&a, &var);
    lv_anim_set_exec_cb(&a, exec_cb);
    lv_anim_set_values(&a, 0, 1000);
    lv_anim_set_duration(&a, 1000);
    lv_anim_set_delay(&a, 100);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    lv_anim_set_repeat_count(&a, 2);
    lv_anim_set_completed_cb(&a, completed_cb);
    lv_timer_set_period(lv_anim_get_timer(), 1);  // sample every millisecond
    lv_anim_start(&a);
    // The start value is written by lv_anim_start itself, before any handler call and although the
    // delay lasts until 1100.
    EXPECT_EQ(value_at(1000), 0) << "the start value at once";
    // The delay ends at 1100, the first pass runs from there to 2100 and the second to 3100.
    run_to(1100 + 500);
    // Ease-out on 0..1024 at half time: (3*900 + 3*950 + 1024) / 8 = 821 -> 821 * 1000 / 1024.
    EXPECT_EQ(value_at(1100 + 500), 801);
    EXPECT_GT(value_at(1100 + 250), 250) << "ease-out is ahead of linear";
    run_to(1100 + 1000);
    EXPECT_EQ(value_at(2100), 1000);
    // The completed callback belongs to the whole animation, so the end of the first of two passes
    // must not call it.
    EXPECT_EQ(g_completed, 0) << "one more time to go";
    run_to(2100 + 1000);
    EXPECT_EQ(value_at(3100), 1000);
    EXPECT_EQ(g_completed, 1);
    EXPECT_EQ(lv_anim_count_running(), 0u);
    run_to(3200);
    EXPECT_EQ(g_completed, 1);
}

TEST_F(Motion, DeletingTheObjectEndsItsAnimations) {
    std::vector<uint8_t> frame(8 * 8 * 3);
    lv_display_t* disp = lv_display_create(8, 8);
    lv_display_set_buffers(disp, frame.data(), nullptr, (uint32_t)frame.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_obj_t* obj = lv_obj_create(lv_screen_active());
    lv_anim_t a;
    lv_anim_init(&a);
    // The object as the animated variable is the link by which its deletion finds the animation.
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, [](void* o, int32_t v) { lv_obj_set_x((lv_obj_t*)o, v); });
    lv_anim_start(&a);
    EXPECT_EQ(lv_anim_count_running(), 1u);
    lv_obj_delete(obj);
    EXPECT_EQ(lv_anim_count_running(), 0u);
    // Keeps the handler running past the deletion: an animation left behind would call
    // lv_obj_set_x on a deleted object.
    run_to(2000);
}

TEST_F(Motion, GroupsFocusNextAndPreviousWithAndWithoutWrap) {
    std::vector<uint8_t> frame(8 * 8 * 3);
    lv_display_t* disp = lv_display_create(8, 8);
    lv_display_set_buffers(disp, frame.data(), nullptr, (uint32_t)frame.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
    for(bool wrap : {true, false}) {
        lv_group_t* g = lv_group_create();
        lv_group_set_wrap(g, wrap);
        lv_obj_t* o[3];
        for(auto& x : o) {
            x = lv_obj_create(lv_screen_active());
            lv_group_add_obj(g, x);
        }
        // The first object added gets the focus without being asked for.
        EXPECT_EQ(lv_group_get_focused(g), o[0]);
        EXPECT_TRUE(lv_obj_has_state(o[0], LV_STATE_FOCUSED));
        lv_group_focus_prev(g);
        EXPECT_EQ(lv_group_get_focused(g), wrap ? o[2] : o[0]);
        // Sets a common starting point, because the step back has left the two rounds on different
        // objects.
        lv_group_focus_obj(o[1]);
        lv_group_focus_next(g);
        EXPECT_EQ(lv_group_get_focused(g), o[2]);
        EXPECT_FALSE(lv_obj_has_state(o[1], LV_STATE_FOCUSED));
        lv_group_focus_next(g);
        EXPECT_EQ(lv_group_get_focused(g), wrap ? o[0] : o[2]);
        // Deletes the first object in the wrapping round and the last one in the other, so the
        // focus has to move on from either end of the list.
        lv_obj_delete(lv_group_get_focused(g));
        EXPECT_NE(lv_group_get_focused(g), nullptr) << "a deleted focus moves on";
        EXPECT_EQ(lv_group_get_obj_count(g), 2u);
        lv_group_delete(g);
        // Deleting the group leaves its objects alive, so the two that remain are removed here and
        // the next round starts with an empty screen.
        lv_obj_clean(lv_screen_active());
    }
}

TEST_F(Motion, BarAndCanvas) {
    std::vector<uint8_t> frame(40 * 12 * 3);
    lv_display_t* disp = lv_display_create(40, 12);
    lv_display_set_buffers(disp, frame.data(), nullptr, (uint32_t)frame.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(disp, flush_cb);
    lv_obj_t* bar = lv_bar_create(lv_screen_active());
    lv_obj_set_size(bar, 40, 4);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x333333), 0);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x16A34A), LV_PART_INDICATOR);
    // The bar keeps its default range of 0 to 100. 42 * 40 / 100 is 16.8, cut to 16, so column 15
    // is the last one of the indicator and 16 shows the background.
    lv_bar_set_value(bar, 42, LV_ANIM_OFF);
    std::vector<uint32_t> pixels(4 * 4, 0xFFFF0000);  // ARGB8888 red, opaque
    lv_obj_t* canvas = lv_canvas_create(lv_screen_active());
    // The canvas draws from this very buffer, so `pixels` must neither move nor go away while the
    // canvas is in use.
    lv_canvas_set_buffer(canvas, pixels.data(), 4, 4, LV_COLOR_FORMAT_ARGB8888);
    lv_obj_set_pos(canvas, 0, 6);
    lv_refr_now(disp);
    expect_golden("bar_canvas", frame.data(), 40, 12, 40 * 3, LV_COLOR_FORMAT_RGB888);
    auto px = [&](int x, int y) {
        const uint8_t* p = &frame[(size_t)(y * 40 + x) * 3];
        return (uint32_t)((p[2] << 16) | (p[1] << 8) | p[0]);
    };
    EXPECT_EQ(px(15, 1), 0x16A34Au) << "42 % of 40 is 16 pixels";
    EXPECT_EQ(px(16, 1), 0x333333u);
    EXPECT_EQ(px(0, 6), 0xFF0000u);
    // A new frame in the same buffer shows: the canvas is never served stale.
    pixels[0] = 0xFF0000FF;
    // Writing into the buffer tells the toolkit nothing. Without this call the refresh would find
    // no area to redraw and the old pixel would stay.
    lv_obj_invalidate(canvas);
    lv_refr_now(disp);
    EXPECT_EQ(px(0, 6), 0x0000FFu);
    // Values beyond the range are cut to its end, so 250 reads back as 100.
    lv_bar_set_value(bar, 250, LV_ANIM_OFF);
    EXPECT_EQ(lv_bar_get_value(bar), 100);
}

// A label 20 pixels wide with 40 pixels of text ("abcdefghij", 4 pixels a
// letter in the fixture font, a space 4 too) on a tick the test moves.
class LabelScroll : public Motion {
protected:
    void SetUp() override {
        // Has to come first, because it calls lv_init and everything after it needs the toolkit
        // running.
        Motion::SetUp();
        frame.assign(40 * 8 * 3, 0);
        disp = lv_display_create(40, 8);
        lv_display_set_buffers(disp, frame.data(), nullptr, (uint32_t)frame.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_display_set_flush_cb(disp, flush_cb);
        // Set on the screen because text styles are inherited, so the label created below picks
        // them up.
        lv_obj_set_style_text_font(lv_screen_active(), &toolkit_test_font, 0);
        lv_obj_set_style_text_color(lv_screen_active(), lv_color_white(), 0);
        // Moves the animations every millisecond, so that an offset can be checked at an exact
        // tick.
        lv_timer_set_period(lv_anim_get_timer(), 1);
        label = lv_label_create(lv_screen_active());
        lv_obj_set_size(label, 20, 7);
    }
    // The tick does not move during these calls, so t0 is the start of the scroll whichever of
    // them started it.
    void start(lv_label_long_mode_t mode, const char* text, uint32_t duration) {
        lv_label_set_long_mode(label, mode);
        lv_label_set_text(label, text);
        lv_obj_set_style_anim_duration(label, duration, 0);
        lv_obj_update_layout(label);
        t0 = g_tick;
    }
    // The text's shift inside the label; negative values move it to the left.
    int32_t ofs_x() { return ((lv_label_t*)label)->offset.x; }
    // The clock only goes forward, so after each new t0 the calls must come with growing `dt`.
    int32_t ofs_at(uint32_t dt) {
        run_to(t0 + dt);
        return ofs_x();
    }
    bool lit(int x, int y) {
        const uint8_t* p = &frame[(size_t)(y * 40 + x) * 3];
        return p[0] | p[1] | p[2];
    }
    std::vector<uint8_t> frame;
    lv_display_t* disp = nullptr;
    lv_obj_t* label = nullptr;
    uint32_t t0 = 0;
};

TEST_F(LabelScroll, CircularGoesRoundByTextWidthAndThreeSpaces) {
    // 1040 ms for 52 pixels is 20 ms a pixel: 26 pixels at 520, and 260 ms into the next pass 13
    // pixels.
    start(LV_LABEL_LONG_SCROLL_CIRCULAR, "abcdefghij", 1040);  // one pass: 40 + 3 * 4 = 52 pixels
    EXPECT_EQ(ofs_at(0), 0);
    EXPECT_EQ(ofs_at(520), -26);
    EXPECT_EQ(ofs_at(1040), -52);
    EXPECT_EQ(ofs_at(1040 + 260), -13) << "endless: the next pass starts at once";
    // At -40 the text has gone and its start comes again after the gap:
    // 'a' at 52 - 40 = 12 (the glyph's top corners are set, one row down).
    run_to(t0 + 1040 + 800);
    ASSERT_EQ(ofs_x(), -40);
    lv_refr_now(disp);
    // Columns 0 to 11 are the gap of three spaces. The second copy starts at 12 and goes on beyond
    // the label, so its 'c' at column 20 must be cut off.
    for(int x = 0; x < 12; x++) EXPECT_FALSE(lit(x, 1)) << x;
    EXPECT_TRUE(lit(12, 1));
    EXPECT_TRUE(lit(16, 1)) << "then 'b'";
    EXPECT_FALSE(lit(20, 1)) << "clipped at the label's width";
}

TEST_F(LabelScroll, StyleChangeRestartsAfterTheTemplatesDelays) {
    lv_anim_t tmpl;
    lv_anim_init(&tmpl);
    lv_anim_set_delay(&tmpl, 100);
    lv_anim_set_repeat_delay(&tmpl, 200);
    lv_anim_set_repeat_count(&tmpl, LV_ANIM_REPEAT_INFINITE);
    lv_obj_set_style_anim(label, &tmpl, 0);
    start(LV_LABEL_LONG_SCROLL_CIRCULAR, "abcdefghij", 1040);
    EXPECT_EQ(ofs_at(100), 0) << "the start delay";
    EXPECT_EQ(ofs_at(100 + 520), -26);
    // The times add up as 100 of start delay, 1040 of scrolling and 200 of rest. One millisecond
    // before the rest ends the text still stands at the full 52 pixels.
    EXPECT_EQ(ofs_at(100 + 1040 + 199), -52) << "resting for the repeat delay";
    EXPECT_EQ(ofs_at(100 + 1040 + 200 + 260), -13);
    // What the GUI does after a new speed: the event alone restarts it.
    lv_obj_send_event(label, LV_EVENT_STYLE_CHANGED, nullptr);
    EXPECT_EQ(ofs_x(), 0);
    // The restart counts from now and waits for the start delay again, hence the 100 in the next
    // check.
    t0 = g_tick;
    EXPECT_EQ(ofs_at(100 + 260), -13);
    lv_obj_set_style_anim_duration(label, 2080, 0);
    // Changing the duration restarts the scroll too. 1040 of 2080 ms is half the way, 26 of 52
    // pixels.
    t0 = g_tick;
    EXPECT_EQ(ofs_at(100 + 1040), -26) << "half speed";
}

TEST_F(LabelScroll, ScrollGoesBackAndForthAndTextThatFitsStays) {
    // The way is the text's 40 pixels less the label's 20, at 10 ms a pixel.
    start(LV_LABEL_LONG_SCROLL, "abcdefghij", 200);  // 20 pixels each way
    EXPECT_EQ(ofs_at(100), -10);
    EXPECT_EQ(ofs_at(200), -20);
    EXPECT_EQ(ofs_at(200 + LV_LABEL_SCROLL_DELAY), -20) << "rests at the end";
    EXPECT_EQ(ofs_at(200 + LV_LABEL_SCROLL_DELAY + 100), -10);
    EXPECT_EQ(ofs_at(400 + LV_LABEL_SCROLL_DELAY), 0);
    // The second rest is the one back at the start, before the next round.
    EXPECT_EQ(ofs_at(400 + 2 * LV_LABEL_SCROLL_DELAY + 100), -10) << "and again";
    lv_label_set_text(label, "abcde");
    EXPECT_EQ(ofs_x(), 0);
    EXPECT_EQ(lv_anim_count_running(), 0u) << "20 pixels fit";
    // Gives the label text that is too wide again; otherwise the clip mode would have nothing to
    // scroll and the check would prove nothing.
    lv_label_set_text(label, "abcdefghij");
    lv_label_set_long_mode(label, LV_LABEL_LONG_CLIP);
    EXPECT_EQ(lv_anim_count_running(), 0u) << "clip never moves";
    lv_obj_update_layout(label);
    EXPECT_EQ(lv_obj_get_height(label), 7) << "one line, not wrapped";
}

}  // namespace
