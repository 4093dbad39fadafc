/*
 * Sets up both displays in LVGL and renders them into memory. LVGL draws straight into each frame,
 * so after render() the pixels can be compared or read without a copy. An event handler styles new
 * widgets as they are created. start() has to come first, and pointers from root() are of no use
 * after stop().
 */
#include "view_screens.h"

#include "golden_image.h"
#include "host_fs_driver.h"

namespace {

// These tables are indexed by ViewDisplay; the front's frame takes 72 * 16 * 3 = 3456 bytes.
constexpr int kWidth[2] = {72, 160};
constexpr int kHeight[2] = {16, 80};
constexpr int kBytes[2] = {3, 1};

// The pixels are already in the frame, so there is nothing to send; LVGL still has to be told, or
// it would wait for the flush to end.
void flush_cb(lv_display_t* disp, const lv_area_t*, uint8_t*) {
    lv_display_flush_ready(disp);
}

// As the GUI does: a new view gets its display's looks once constructed.
void object_created(lv_event_t* e) {
    auto* obj = static_cast<lv_obj_t*>(lv_event_get_param(e));
    if(obj && lv_obj_has_class(obj, &widget_lvgl_class)) widget_style(nullptr, reinterpret_cast<Widget*>(obj));
}

}  // namespace

void ViewScreens::start(bool host_files) {
    lv_init();
    if(host_files) host_fs_driver_register();
    for(int d = 0; d < 2; d++) {
        display[d] = lv_display_create(kWidth[d], kHeight[d]);
        lv_display_set_color_format(display[d], d == ViewFront ? LV_COLOR_FORMAT_RGB888 : LV_COLOR_FORMAT_L8);
        frame[d].assign((size_t)kWidth[d] * kHeight[d] * kBytes[d], 0);
        lv_display_set_buffers(display[d], frame[d].data(), nullptr, (uint32_t)frame[d].size(),
                               LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_display_set_user_data(display[d], (void*)(uintptr_t)d);
        lv_display_set_flush_cb(display[d], flush_cb);
        lv_display_add_event_cb(display[d], object_created, LV_EVENT_CREATE, nullptr);
    }
}

void ViewScreens::stop() {
    lv_deinit();
}

Widget* ViewScreens::root(ViewDisplay d) const {
    return reinterpret_cast<Widget*>(lv_display_get_screen_active(display[d]));
}

void ViewScreens::render(ViewDisplay d) {
    lv_display_invalidate(display[d]);
    lv_refr_now(display[d]);
}

void ViewScreens::golden(ViewDisplay d, const std::string& name) {
    render(d);
    expect_golden(name, frame[d].data(), kWidth[d], kHeight[d], kWidth[d] * kBytes[d],
                  d == ViewFront ? LV_COLOR_FORMAT_RGB888 : LV_COLOR_FORMAT_L8);
}

uint32_t ViewScreens::pixel(ViewDisplay d, int x, int y) const {
    // RGB888 is stored blue first, so p[2] is red.
    const uint8_t* p = &frame[d][((size_t)y * kWidth[d] + x) * kBytes[d]];
    if(d == ViewBack) return p[0];
    return (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}
