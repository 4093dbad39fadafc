// The render thread "swdraw" and the global lock on the simulated CPU:
// frames drawn by the render thread match those drawn by the refreshing
// thread, and a change another thread makes under the lock reaches the
// display only once the lock is given back.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_run.h"
#include "kernel.h"
#include "lvgl.h"
#include "test_font.h"
#include "thread.h"
#include "toolkit_os_device.h"

namespace {

struct Flush {
    uint32_t tick;
    uint32_t a, b;  // the two marker pixels
};

struct Display {
    lv_display_t* disp = nullptr;
    std::vector<uint8_t> frame;
    std::vector<Flush> flushes;
};

uint32_t rgb_at(const uint8_t* px, int w, int x, int y) {
    const uint8_t* p = px + (size_t)(y * w + x) * 3;
    return (uint32_t)((p[2] << 16) | (p[1] << 8) | p[0]);
}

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

// Something of everything the renderer does, on one display.
void build_scene(lv_display_t* disp) {
    lv_obj_t* scr = lv_display_get_screen_active(disp);
    lv_obj_set_style_text_font(scr, &toolkit_test_font, 0);
    lv_obj_set_style_text_color(scr, lv_color_hex(0xFFFFFF), 0);
    lv_obj_t* round = box(scr, 1, 1, 20, 12, 0x2040FF);
    lv_obj_set_style_radius(round, 4, 0);
    lv_obj_set_style_border_width(round, 1, 0);
    lv_obj_set_style_border_color(round, lv_color_hex(0xFFFF00), 0);
    lv_obj_t* grad = box(scr, 24, 2, 30, 6, 0x104224);
    lv_obj_set_style_bg_grad_dir(grad, LV_GRAD_DIR_HOR, 0);
    lv_obj_set_style_bg_grad_color(grad, lv_color_hex(0x16A34A), 0);
    lv_obj_set_style_bg_opa(grad, LV_OPA_70, 0);
    lv_obj_t* label = lv_label_create(scr);
    lv_label_set_text(label, "42% ok");
    lv_obj_set_pos(label, 24, 8);
    lv_obj_t* bar = lv_bar_create(scr);
    lv_obj_set_pos(bar, 56, 2);
    lv_obj_set_size(bar, 14, 4);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0xFF8000), LV_PART_INDICATOR);
    lv_bar_set_value(bar, 60, LV_ANIM_OFF);
    lv_obj_add_event_cb(scr, note_drawing_thread, LV_EVENT_DRAW_MAIN, nullptr);
}

void start_toolkit(bool render_thread) {
    toolkit_os_device_set_threads(render_thread);
    lv_init();
    lv_tick_set_cb(yora_get_tick);
    lv_delay_set_cb(yora_delay_ms);
}

TEST(SwDraw, RenderThreadDrawsTheSamePixelsAsTheRefreshingThread) {
    std::vector<uint8_t> frames[2][2];  // [render thread][front, back]
    std::vector<std::string> drawn_on[2];
    device_run([&] {
        for(int threads = 0; threads < 2; threads++) {
            g_drawn_on.clear();
            start_toolkit(threads == 1);
            Display* front = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
            Display* back = make_display(160, 80, LV_COLOR_FORMAT_L8);
            build_scene(front->disp);
            build_scene(back->disp);
            lv_refr_now(nullptr);
            frames[threads][0] = front->frame;
            frames[threads][1] = back->frame;
            drawn_on[threads] = g_drawn_on;
            lv_deinit();
            delete front;
            delete back;
        }
    });
    EXPECT_EQ(drawn_on[0], (std::vector<std::string>{"Tester", "Tester"}));
    EXPECT_EQ(drawn_on[1], (std::vector<std::string>{"swdraw", "swdraw"}));
    for(int d = 0; d < 2; d++) {
        EXPECT_EQ(frames[0][d], frames[1][d]) << (d ? "back" : "front");
        size_t lit = 0;
        for(uint8_t v : frames[1][d]) lit += v != 0;
        EXPECT_GT(lit, 400u) << "the scene was drawn";
    }
}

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
        start_toolkit(true);
        Display* front = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_obj_t* scr = lv_display_get_screen_active(front->disp);
        lv_obj_add_event_cb(scr, note_drawing_thread, LV_EVENT_DRAW_MAIN, nullptr);
        lv_obj_t* a = box(scr, 0, 0, 8, 8, kRed);
        lv_obj_t* b = box(scr, 58, 0, 8, 8, kRed);
        YoraThread* gui = yora_thread_alloc_ex("Gui", 8192, gui_thread, nullptr);
        yora_thread_set_priority(gui, YoraThreadPriorityHigh);
        yora_thread_start(gui);
        yora_delay_ms(100);
        // Two changes that belong together, far apart in time.
        lv_lock();
        locked_at = yora_get_tick();
        lv_obj_set_style_bg_color(a, lv_color_hex(kGreen), 0);
        yora_delay_ms(80);
        lv_obj_set_style_bg_color(b, lv_color_hex(kGreen), 0);
        unlocked_at = yora_get_tick();
        lv_unlock();
        yora_delay_ms(100);
        g_stop = true;
        yora_thread_join(gui);
        yora_thread_free(gui);
        flushes = front->flushes;
        drawn_on = g_drawn_on;
        lv_deinit();
        delete front;
    });
    ASSERT_FALSE(flushes.empty());
    EXPECT_EQ(flushes.front().a, kRed) << "the first frame, before the change";
    for(const Flush& f : flushes) {
        EXPECT_EQ(f.a, f.b) << "at tick " << f.tick << ": half of the change was shown";
        EXPECT_FALSE(f.tick > locked_at && f.tick < unlocked_at) << "a frame at " << f.tick << " under the lock";
    }
    EXPECT_EQ(flushes.back().a, kGreen);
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
