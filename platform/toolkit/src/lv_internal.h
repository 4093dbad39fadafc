// What the toolkit's modules share inside: allocation on the system heap,
// the log, and the global state.
#pragma once
#include <stdlib.h>

#include <initializer_list>
#include <string.h>

#include "lvgl.h"

#define lv_malloc(size) malloc(size)
#define lv_free(ptr) free(ptr)
#define lv_realloc(ptr, size) realloc(ptr, size)

#define LV_LOG_WARN(...) lv_log_add(LV_LOG_LEVEL_WARN, __VA_ARGS__)
#define LV_LOG_ERROR(...) lv_log_add(LV_LOG_LEVEL_ERROR, __VA_ARGS__)
#define LV_LOG_INFO(...) lv_log_add(LV_LOG_LEVEL_INFO, __VA_ARGS__)
#define LV_LOG_TRACE(...) lv_log_add(LV_LOG_LEVEL_TRACE, __VA_ARGS__)


struct LvGlobals {
    bool initialized;
    lv_tick_get_cb_t tick_cb;
    lv_delay_cb_t delay_cb;
    lv_log_print_g_cb_t log_cb;
    lv_mutex_t lock;
    bool lock_ready;
    lv_display_t* displays;
    lv_display_t* default_display;
    lv_timer_t* timers;
    lv_timer_t* timer_running;  // the timer whose callback runs now
    bool timer_deleted;
    uint32_t handler_round;         // the running one was deleted by its callback
    uint32_t periodic_next;     // tick at which lv_timer_periodic_handler runs the handler
    bool periodic_started;
    // The render thread: the refreshing thread hands it one frame and waits.
    lv_thread_t render_thread;
    bool render_thread_running;
    lv_thread_sync_t render_start;
    lv_thread_sync_t render_done;
    lv_display_t* render_job;
    bool render_exit;
};
extern LvGlobals lv_global;

// Display internals used by objects.
void lv_display_obj_created(lv_display_t* disp, lv_obj_t* obj);
void lv_display_mark_dirty(lv_display_t* disp);
void lv_display_mark_layout_dirty(lv_display_t* disp);
void lv_display_render_frame(lv_display_t* disp);  // on whichever thread renders

// Layout: size and place every object of a screen.
void lv_layout_update_screen(lv_obj_t* screen);
// Draw an object tree into a layer.
void lv_obj_redraw(lv_layer_t* layer, lv_obj_t* obj);

// Text measuring shared by the label and the renderer.
int32_t lv_text_get_width(const char* text, uint32_t length, const lv_font_t* font, int32_t letter_space);
// Bytes of the next line of text when it wraps at max_width (a line break
// ends it too, and is counted); max_width < 0 means no wrapping.
uint32_t lv_text_get_next_line(const char* text, const lv_font_t* font, int32_t letter_space, int32_t max_width);
// Whole text size with wrapping at max_width (< 0: none).
void lv_text_get_size(lv_point_t* size, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width);
uint32_t lv_text_utf8_next(const char* text, uint32_t* index);

// Animation internals (the label's circular scroll asks for its own).
void lv_anim_delete_all_of(void* var);

// Scrolling the whole subtree moves children after layout.
void lv_obj_move_children_by(lv_obj_t* obj, int32_t dx, int32_t dy, bool ignore_floating);

void lv_group_remove_obj(lv_obj_t* obj);
