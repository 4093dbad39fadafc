// The toolkit on the simulated device with the system's OS layer (frames
// drawn by the render thread "swdraw"), two displays like the device's
// (front 72 x 16 RGB888, back 160 x 80 L8) showing a screen like the
// install scene: labels in the compiled-in fonts, a progress bar, a fader
// gradient and an icon. Each frame changes the percentage (both labels and
// both bars), as a progress report does, then lays out, renders and
// flushes one display. Prints the host wall time per frame of each display
// and the system heap the toolkit holds after start-up and with the screen
// built, and its peak. Run by hand (not a test):
//   toolkit_bench [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FreeRTOS.h"
#include "baked_font.h"
#include "device_run.h"
#include "kernel.h"
#include "lvgl.h"

namespace {

// There is no panel to send pixels to, so the buffer is reported as done at once. Without this
// call the toolkit would go on waiting for the flush to finish.
void flush_cb(lv_display_t* disp, const lv_area_t*, uint8_t*) {
    lv_display_flush_ready(disp);
}

// Sets up a display with one frame buffer held in buf. The toolkit keeps the pointer, so buf must
// not be resized or destroyed while the display exists.
lv_display_t* make_display(int w, int h, lv_color_format_t cf, std::vector<uint8_t>& buf) {
    // Direct mode draws at the pixels' final places and needs a buffer for the full screen: 72 x
    // 16 x 3 = 3456 bytes in front, 160 x 80 = 12800 at the back. Formats other than L8 are taken
    // as 3 bytes a pixel.
    buf.assign((size_t)w * h * (cf == LV_COLOR_FORMAT_L8 ? 1 : 3), 0);
    lv_display_t* d = lv_display_create(w, h);
    // The format is set before the buffers, because the toolkit works out the row stride from it
    // when it takes them.
    lv_display_set_color_format(d, cf);
    lv_display_set_buffers(d, buf.data(), nullptr, (uint32_t)buf.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(d, flush_cb);
    lv_obj_t* scr = lv_display_get_screen_active(d);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
    return d;
}

lv_obj_t* column(lv_obj_t* parent) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_set_size(o, LV_PCT(100), LV_PCT(100));
    lv_obj_set_flex_flow(o, LV_FLEX_FLOW_COLUMN);
    return o;
}

// As wide as the parent but only as high as its content, so several rows can be stacked in a
// column.
lv_obj_t* row(lv_obj_t* parent) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_set_size(o, LV_PCT(100), LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(o, LV_FLEX_FLOW_ROW);
    return o;
}

lv_obj_t* label(lv_obj_t* parent, const lv_font_t* font, uint32_t rgb, const char* text) {
    lv_obj_t* l = lv_label_create(parent);
    lv_obj_set_style_text_font(l, font, 0);
    lv_obj_set_style_text_color(l, lv_color_hex(rgb), 0);
    lv_label_set_text(l, text);
    return l;
}

// Styles the track (the main part) and the indicator separately, with the same radius. The
// indicator's colour is left to the caller, as the front bar uses a gradient and the back bar
// plain white.
lv_obj_t* bar(lv_obj_t* parent, int h, uint32_t track, lv_opa_t track_opa, int radius) {
    lv_obj_t* b = lv_bar_create(parent);
    lv_obj_set_size(b, LV_PCT(100), h);
    lv_obj_set_style_bg_opa(b, track_opa, 0);
    lv_obj_set_style_bg_color(b, lv_color_hex(track), 0);
    lv_obj_set_style_radius(b, radius, 0);
    lv_obj_set_style_bg_opa(b, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_radius(b, radius, LV_PART_INDICATOR);
    return b;
}

// 12 x 12, one bit a pixel: a down arrow into a tray.
const uint8_t kIconData[] = {
    0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,  // palette: transparent, white
    0x06, 0x00, 0x06, 0x00, 0x06, 0x00, 0x06, 0x00, 0x36, 0xC0, 0x1F, 0x80,
    0x0F, 0x00, 0x06, 0x00, 0x00, 0x00, 0x80, 0x10, 0x80, 0x10, 0xFF, 0xF0,
};
// Each row of 12 one-bit pixels takes 2 bytes, hence the stride of 2. With the 8 palette bytes the
// data comes to 8 + 12 x 2 = 32 bytes.
const lv_image_dsc_t kIcon = {
    .header = {.magic = LV_IMAGE_HEADER_MAGIC, .cf = LV_COLOR_FORMAT_I1, .flags = 0, .w = 12, .h = 12, .stride = 2,
               .reserved_2 = 0},
    .data_size = sizeof(kIconData),
    .data = kIconData,
    .reserved = nullptr,
};

// The widgets that change from frame to frame: index 0 is the front display, index 1 the back. The
// toolkit owns the objects, so the pointers hold only until lv_deinit.
struct Install {
    lv_obj_t* percent[2];
    lv_obj_t* bars[2];
};

// Builds both screens once and returns only what set_percent needs. The remaining objects stay
// reachable through their parents and are drawn without being touched again.
Install build(lv_display_t* front, lv_display_t* back) {
    Install s{};
    // Front: a row of the title and the percentage with a fader strip, a bar under it.
    lv_obj_t* fl = column(lv_display_get_screen_active(front));
    lv_obj_set_style_pad_row(fl, 1, 0);
    lv_obj_t* top = row(fl);
    // Replaces the content height that row() set with a fixed one of 9 pixels.
    lv_obj_set_height(top, 9);
    lv_obj_t* title = label(top, &lv_font_mivex_regular_5, 0xFFFFFF, "Installing update");
    // The title takes the width that the percentage leaves over, and clip mode cuts text that does
    // not fit instead of wrapping it onto a second line.
    lv_obj_set_flex_grow(title, 1);
    lv_label_set_long_mode(title, LV_LABEL_LONG_CLIP);
    s.percent[0] = label(top, &lv_font_mivex_regular_5, 0xFFFFFF, "0%");
    lv_obj_t* fader = lv_obj_create(top);
    // A floating object is left out of the row's flex layout, so the fader takes no width from the
    // title and can lie over its right end.
    lv_obj_add_flag(fader, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_size(fader, 10, 9);
    lv_obj_set_style_bg_opa(fader, LV_OPA_COVER, 0);
    // Static because the style stores only the pointer, so the gradient must outlive this
    // function. Both stops are black; the opacity rises from 0 at the left to 255 at the right,
    // which fades the title out towards the percentage.
    static lv_grad_dsc_t grad = {{{lv_color_black(), 0, 0}, {lv_color_black(), 255, 255}}, 2, LV_GRAD_DIR_HOR};
    lv_obj_set_style_bg_grad(fader, &grad, 0);
    // The alignment below is computed once, from the label's coordinates at that moment, so the
    // label has to be laid out first.
    lv_obj_update_layout(s.percent[0]);
    lv_obj_align_to(fader, s.percent[0], LV_ALIGN_OUT_LEFT_MID, 0, 0);
    s.bars[0] = bar(fl, 4, 0x333333, LV_OPA_COVER, 0);
    // The indicator runs from dark green at its left to a brighter green at its right.
    lv_obj_set_style_bg_grad_dir(s.bars[0], LV_GRAD_DIR_HOR, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(s.bars[0], lv_color_hex(0x104224), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_color(s.bars[0], lv_color_hex(0x16A34A), LV_PART_INDICATOR);

    // Back: the Main layer's 148-pixel column, aligned to its end.
    lv_obj_t* main = lv_obj_create(lv_display_get_screen_active(back));
    lv_obj_set_size(main, 148, 80);
    lv_obj_t* bl = column(main);
    // Packs the children against the bottom of the column; the margins and paddings below then set
    // their distance from that edge.
    lv_obj_set_flex_align(bl, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_hor(bl, 2, 0);
    lv_obj_t* head = lv_obj_create(bl);
    lv_obj_set_size(head, LV_PCT(100), LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(head, LV_FLEX_FLOW_ROW);
    // The children start at the left and share a bottom edge, so the icon and the text line up
    // although their heights differ.
    lv_obj_set_flex_align(head, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START);
    lv_obj_set_style_pad_column(head, 4, 0);
    lv_obj_set_style_margin_bottom(head, 7, 0);
    lv_obj_t* icon = lv_image_create(head);
    lv_image_set_src(icon, &kIcon);
    lv_obj_set_style_pad_bottom(icon, 1, 0);
    label(head, &lv_font_mivex_regular_9, 0xAAAAAA, "Installing update");
    s.percent[1] = label(head, &lv_font_mivex_regular_9, 0xFFFFFF, "0%");
    // Taken out of the flex flow so that it can be aligned to the right edge by itself, whatever
    // the width of the icon and title.
    lv_obj_add_flag(s.percent[1], LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_set_align(s.percent[1], LV_ALIGN_RIGHT_MID);
    // An opacity of 51 out of 255 is 20 %, so the white track shows as a dim grey behind the fully
    // opaque white indicator.
    s.bars[1] = bar(bl, 6, 0xFFFFFF, 51, 3);
    lv_obj_set_style_bg_color(s.bars[1], lv_color_white(), LV_PART_INDICATOR);
    lv_obj_set_style_margin_bottom(s.bars[1], 15, 0);
    lv_obj_t* detail_row = row(bl);
    lv_obj_set_flex_align(detail_row, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_bottom(detail_row, 8, 0);
    label(detail_row, &lv_font_mivex_regular_7, 0x888888, "Writing firmware");
    return s;
}

// Changes both displays at once, which marks the areas to redraw; nothing is drawn until
// lv_refr_now. Animation is off so that the bar has its new value in the very next frame instead
// of moving there over several.
void set_percent(const Install& s, int percent) {
    for(int i = 0; i < 2; i++) {
        lv_label_set_text_fmt(s.percent[i], "%d%%", percent);
        lv_bar_set_value(s.bars[i], percent, LV_ANIM_OFF);
    }
}

double us_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 500;
    double front_us = 0, back_us = 0;
    size_t free_at_start = 0, after_init = 0, after_build = 0, lowest = 0;
    DeviceRun run = device_run([&] {
        // Static so that the buffers outlive the callback, since the displays keep pointers into
        // them.
        static std::vector<uint8_t> front_buf, back_buf;
        free_at_start = xPortGetFreeHeapSize();
        // The heap's low mark never rises again, so its value from before the toolkit started is
        // needed to tell who set it.
        size_t lowest_before = xPortGetMinimumEverFreeHeapSize();
        lv_init();
        lv_tick_set_cb(yora_get_tick);
        lv_delay_set_cb(yora_delay_ms);
        lv_display_t* front = make_display(72, 16, LV_COLOR_FORMAT_RGB888, front_buf);
        lv_display_t* back = make_display(160, 80, LV_COLOR_FORMAT_L8, back_buf);
        after_init = xPortGetFreeHeapSize();
        Install s = build(front, back);
        // A null display refreshes all of them. The first full drawing thus happens outside the
        // timed frames, and memory it keeps is counted with the built screen.
        lv_refr_now(nullptr);
        after_build = xPortGetFreeHeapSize();
        for(int i = 0; i < frames; i++) {
            // Runs through 0 to 100 and starts over: frame 100 shows 100% and frame 101 shows 0%.
            set_percent(s, i % 101);
            auto t0 = std::chrono::steady_clock::now();
            // Each display is refreshed and timed by itself, although both were changed above, so
            // the cost of one does not enter the other's sum.
            lv_refr_now(front);
            front_us += us_since(t0);
            t0 = std::chrono::steady_clock::now();
            lv_refr_now(back);
            back_us += us_since(t0);
        }
        size_t lowest_after = xPortGetMinimumEverFreeHeapSize();
        // If the low mark did not fall, the heap was at least as tight before lv_init and the
        // toolkit's own peak cannot be read from it. Zero stands for that case and selects the
        // other message below.
        lowest = lowest_after < lowest_before ? lowest_after : 0;
        lv_deinit();
    });
    if(run.end != SimKernelEndHalted) {
        fprintf(stderr, "toolkit_bench: the device run ended %s (%s)\n", sim_kernel_end_name(run.end),
                run.message.c_str());
        return 1;
    }
    printf("toolkit, install-like screen, %d frames, render thread \"swdraw\" (frame buffers are the caller's)\n",
           frames);
    printf("  front 72x16 RGB888: %.1f us wall a frame (layout, render, flush)\n", front_us / frames);
    printf("  back 160x80 L8:     %.1f us wall a frame\n", back_us / frames);
    // Both figures are counted from the same starting point, so the second includes the first;
    // their difference is what the screen itself added.
    printf("  system heap held: %zu B after lv_init and both displays, %zu B with the screen built\n",
           free_at_start - after_init, free_at_start - after_build);
    if(lowest)
        printf("  system heap peak: %zu B above the start\n", free_at_start - lowest);
    else
        printf("  system heap peak: no lower than before the toolkit started\n");
    return 0;
}
