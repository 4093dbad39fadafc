// Displays: resolution, colour format, the frame buffer the renderer draws
// into, the flush callback, the theme and the four layers of objects.
#pragma once
#include "lv_draw.h"
#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_DISPLAY_RENDER_MODE_PARTIAL = 0,
    LV_DISPLAY_RENDER_MODE_DIRECT,  // the buffer is the frame; only this one is built
    LV_DISPLAY_RENDER_MODE_FULL,
} lv_display_render_mode_t;

// Handed the whole frame buffer; must call lv_display_flush_ready once the
// pixels are taken.
typedef void (*lv_display_flush_cb_t)(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map);

#define LV_DEF_REFR_PERIOD 16

struct _lv_display_t {
    int32_t hor_res;
    int32_t ver_res;
    lv_color_format_t color_format;
    lv_draw_buf_t buf;  // wraps the caller's frame buffer
    uint8_t has_buf;
    lv_display_flush_cb_t flush_cb;
    void* driver_data;
    void* user_data;
    lv_theme_t* theme;
    lv_obj_t* bottom_layer;
    lv_obj_t* act_scr;
    lv_obj_t* top_layer;
    lv_obj_t* sys_layer;
    lv_obj_t** screens;
    uint32_t screen_cnt;
    lv_event_dsc_t* events;
    uint32_t event_cnt;
    lv_timer_t* refr_timer;
    uint8_t inv;             // something changed since the last frame
    uint8_t layout_dirty;    // a layout pass is due
    volatile uint8_t flushing;
    uint32_t frames;         // frames rendered and flushed
    lv_display_t* next;
};

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res);
void lv_display_delete(lv_display_t* disp);
lv_display_t* lv_display_get_default(void);
void lv_display_set_default(lv_display_t* disp);
lv_display_t* lv_display_get_next(lv_display_t* disp);
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t cf);
lv_color_format_t lv_display_get_color_format(lv_display_t* disp);
// Only LV_DISPLAY_RENDER_MODE_DIRECT with one buffer of the whole frame.
void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode);
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb);
void lv_display_flush_ready(lv_display_t* disp);
void lv_display_set_driver_data(lv_display_t* disp, void* driver_data);
void* lv_display_get_driver_data(lv_display_t* disp);
void lv_display_set_user_data(lv_display_t* disp, void* user_data);
void* lv_display_get_user_data(lv_display_t* disp);
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th);
lv_theme_t* lv_display_get_theme(lv_display_t* disp);
void lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t cb, lv_event_code_t filter, void* user_data);
lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param);
int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp);
lv_obj_t* lv_display_get_screen_active(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp);
lv_obj_t* lv_screen_active(void);
lv_obj_t* lv_layer_top(void);
lv_obj_t* lv_layer_sys(void);
lv_obj_t* lv_layer_bottom(void);
void lv_screen_load(lv_obj_t* scr);
lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp);
// Lays out, renders and flushes disp now if anything changed (every
// display when null).
void lv_refr_now(lv_display_t* disp);
void lv_display_invalidate(lv_display_t* disp);

#ifdef __cplusplus
}
#endif
