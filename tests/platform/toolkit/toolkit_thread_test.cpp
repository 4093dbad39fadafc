// The render thread "swdraw" and the global lock on the simulated CPU, with
// the system's OS layer: frames drawn by the render thread match those drawn
// by the refreshing thread, and a change another thread makes under the lock
// reaches the display only once the lock is given back.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_run.h"
#include "golden_image.h"
#include "kernel.h"
#include "lvgl.h"
#include "thread.h"
#include "toolkit_scene.h"

namespace {

// Both colours are sampled from the same frame, so a differing from b means that only half of a
// paired change was shown.
struct Flush {
    uint32_t tick;
    uint32_t a, b;  // the two marker pixels
};

// Allocated on the heap because the toolkit holds its address as user data and draws straight into
// frame. The tests delete it only after lv_deinit.
struct Display {
    lv_display_t* disp = nullptr;
    std::vector<uint8_t> frame;
    std::vector<Flush> flushes;
};

// Takes w in pixels and assumes rows without padding. Puts the blue-first bytes back into
// 0xRRGGBB, the form the expected colours are written in.
uint32_t rgb_at(const uint8_t* px, int w, int x, int y) {
    const uint8_t* p = px + (size_t)(y * w + x) * 3;
    return (uint32_t)((p[2] << 16) | (p[1] << 8) | p[0]);
}

// Samples RGB888 frames only, as the width 72 and the two points belong to that display. In the
// lock test (2, 2) lies in box a, which covers x 0 to 7, and (60, 2) in box b, which covers 58 to
// 65.
void flush_cb(lv_display_t* disp, const lv_area_t*, uint8_t* px_map) {
    auto* d = (Display*)lv_display_get_user_data(disp);
    if(lv_display_get_color_format(disp) == LV_COLOR_FORMAT_RGB888)
        d->flushes.push_back({yora_get_tick(), rgb_at(px_map, 72, 2, 2), rgb_at(px_map, 72, 60, 2)});
    lv_display_flush_ready(disp);
}

Display* make_display(int w, int h, lv_color_format_t cf) {
    auto* d = new Display;
    d->disp = lv_display_create(w, h);
    lv_display_set_color_format(d->disp, cf);
    d->frame.assign((size_t)w * h * (cf == LV_COLOR_FORMAT_L8 ? 1 : 3), 0);
    lv_display_set_buffers(d->disp, d->frame.data(), nullptr, (uint32_t)d->frame.size(),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_user_data(d->disp, d);
    lv_display_set_flush_cb(d->disp, flush_cb);
    return d;
}

std::vector<std::string> g_drawn_on;  // the thread each frame's drawing ran on

// Attached to a screen's main draw event, so it records the thread that carries out the drawing,
// not the one that asked for the refresh.
void note_drawing_thread(lv_event_t*) {
    g_drawn_on.push_back(yora_thread_get_name(yora_thread_get_current_id()));
}

lv_obj_t* box(lv_obj_t* parent, int x, int y, int w, int h, uint32_t rgb) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_set_pos(o, x, y);
    lv_obj_set_size(o, w, h);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(o, lv_color_hex(rgb), 0);
    return o;
}

void start_toolkit() {
    lv_init();
    lv_tick_set_cb(yora_get_tick);
    lv_delay_set_cb(yora_delay_ms);
}

// The same references as the scene drawn on the refreshing thread
// (toolkit_render_test, SceneOnBothDisplays).
TEST(SwDraw, RenderThreadDrawsTheSamePixelsAsTheRefreshingThread) {
    // Declared outside the lambda because the displays are deleted inside it: frames and names are
    // copied out first and checked once device_run has returned.
    std::vector<uint8_t> front_frame, back_frame;
    std::vector<std::string> drawn_on;
    device_run([&] {
        g_drawn_on.clear();
        start_toolkit();
        Display* front = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        Display* back = make_display(160, 80, LV_COLOR_FORMAT_L8);
        for(Display* d : {front, back}) {
            toolkit_scene_build(d->disp);
            lv_obj_add_event_cb(lv_display_get_screen_active(d->disp), note_drawing_thread, LV_EVENT_DRAW_MAIN,
                                nullptr);
        }
        // A null display means all of them, so one call draws both screens and the log should get
        // two entries.
        lv_refr_now(nullptr);
        front_frame = front->frame;
        back_frame = back->frame;
        drawn_on = g_drawn_on;
        lv_deinit();
        delete front;
        delete back;
    });
    EXPECT_EQ(drawn_on, (std::vector<std::string>{"swdraw", "swdraw"}));
    expect_golden("scene_front", front_frame.data(), 72, 16, 72 * 3, LV_COLOR_FORMAT_RGB888);
    expect_golden("scene_back", back_frame.data(), 160, 80, 160, LV_COLOR_FORMAT_L8);
}

// Polled by gui_thread and set by the test's thread. It is cleared before that thread starts, so
// its loop does not end at once.
volatile bool g_stop;

// Hands finished threads back, as "Init" does on the device.
int32_t reclaimer(void*) {
    yora_thread_set_current_priority(YoraThreadPriorityHighest);
    yora_thread_scrub();
}

// What the GUI thread does: the toolkit's periodic handler from its loop.
int32_t gui_thread(void*) {
    while(!g_stop) {
        lv_timer_periodic_handler();
        yora_delay_ms(8);
    }
    return 0;
}

TEST(SwDraw, AChangeUnderTheLockReachesTheDisplayOnlyAfterTheUnlock) {
    constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00;
    std::vector<Flush> flushes;
    uint32_t locked_at = 0, unlocked_at = 0;
    std::vector<std::string> drawn_on;
    device_run([&] {
        g_drawn_on.clear();
        g_stop = false;
        yora_thread_start(yora_thread_alloc_ex("Init", 4096, reclaimer, nullptr));
        start_toolkit();
        Display* front = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* scr = lv_display_get_screen_active(front->disp);
        lv_obj_add_event_cb(scr, note_drawing_thread, LV_EVENT_DRAW_MAIN, nullptr);
        lv_obj_t* a = box(scr, 0, 0, 8, 8, kRed);
        // Set well apart from the first box, so the two changes touch separate areas of the
        // screen.
        lv_obj_t* b = box(scr, 58, 0, 8, 8, kRed);
        YoraThread* gui = yora_thread_alloc_ex("Gui", 8192, gui_thread, nullptr);
        yora_thread_set_priority(gui, YoraThreadPriorityHigh);
        yora_thread_start(gui);
        // Gives the GUI thread time to draw the red frame that the checks expect to come first.
        yora_delay_ms(100);
        // Two changes that belong together, far apart in time.
        lv_lock();
        // Read after the lock is taken, and its counterpart before the lock is released, so the
        // interval between them lies wholly under the lock.
        locked_at = yora_get_tick();
        lv_obj_set_style_bg_color(a, lv_color_hex(kGreen), 0);
        // Ten times the GUI loop's 8 ms pause, so that thread gets chances to refresh while only
        // the first box is green.
        yora_delay_ms(80);
        lv_obj_set_style_bg_color(b, lv_color_hex(kGreen), 0);
        unlocked_at = yora_get_tick();
        lv_unlock();
        yora_delay_ms(100);
        g_stop = true;
        // The GUI thread calls into the toolkit, so it must have ended before lv_deinit.
        yora_thread_join(gui);
        yora_thread_free(gui);
        flushes = front->flushes;
        drawn_on = g_drawn_on;
        lv_deinit();
        delete front;
    });
    // Stops the test here when no frame was recorded, since front and back below need a non-empty
    // vector.
    ASSERT_FALSE(flushes.empty());
    EXPECT_EQ(flushes.front().a, kRed) << "the first frame, before the change";
    for(const Flush& f : flushes) {
        EXPECT_EQ(f.a, f.b) << "at tick " << f.tick << ": half of the change was shown";
        // The bounds are strict: a frame with the same tick as the locking or unlocking may have
        // come just outside the lock.
        EXPECT_FALSE(f.tick > locked_at && f.tick < unlocked_at) << "a frame at " << f.tick << " under the lock";
    }
    EXPECT_EQ(flushes.back().a, kGreen);
    // Stays 0 if no green frame is found, and the lower bound below then fails.
    uint32_t first_green = 0;
    for(const Flush& f : flushes)
        if(f.a == kGreen) {
            first_green = f.tick;
            break;
        }
    EXPECT_GE(first_green, unlocked_at);
    EXPECT_LE(first_green, unlocked_at + 2 * LV_DEF_REFR_PERIOD) << "drawn at the next refresh";
    for(const std::string& t : drawn_on) EXPECT_EQ(t, "swdraw");
}

}  // namespace
