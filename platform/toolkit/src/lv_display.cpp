// Displays, their layers and the refresh: a display that changed is laid
// out, rendered whole into its frame buffer (by the render thread when
// there is one) and flushed, at most once per refresh period.
#include "lv_internal.h"

namespace {

void refr_timer_cb(lv_timer_t* timer);

// A parentless object becomes a screen of the default display, so `disp` is made the default for
// the duration of the call. Without `LV_OBJ_FLAG_CLICKABLE` the layer itself takes no presses.
lv_obj_t* make_layer(lv_display_t* disp, bool transparent) {
    lv_display_t* old = lv_global.default_display;
    lv_global.default_display = disp;
    lv_obj_t* scr = lv_obj_create(nullptr);
    lv_global.default_display = old;
    lv_obj_remove_flag(scr, LV_OBJ_FLAG_CLICKABLE);
    if(transparent) lv_obj_remove_flag(scr, LV_OBJ_FLAG_SCROLLABLE);
    return scr;
}

void render_thread_main(void*) {
    for(;;) {
        lv_thread_sync_wait(&lv_global.render_start);
        // Checked before the job is touched, because the stop request wakes the thread with no job
        // set. The signal after the loop is what `lv_render_thread_stop` waits for.
        if(lv_global.render_exit) break;
        lv_display_render_frame(lv_global.render_job);
        lv_global.render_job = nullptr;
        lv_thread_sync_signal(&lv_global.render_done);
    }
    lv_thread_sync_signal(&lv_global.render_done);
}

// The job is stored before the thread is woken, and the caller blocks until it is done, so widgets
// are not changed by the caller while they are being drawn. Without a thread the frame is drawn
// right here.
void render(lv_display_t* disp) {
    if(!lv_global.render_thread_running) {
        lv_display_render_frame(disp);
        return;
    }
    lv_global.render_job = disp;
    lv_thread_sync_signal(&lv_global.render_start);
    lv_thread_sync_wait(&lv_global.render_done);
}

// Laid out only when something asked for it since the last time: an
// unchanged screen keeps its layout, and measuring every label again each
// period cost more than drawing the frames.
void refresh_layout(lv_display_t* disp) {
    if(!disp->layout_dirty) return;
    bool again = false;
    for(lv_obj_t* layer : {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer}) {
        if(!layer) continue;
        // Raised again for each layer, so that every pass starts with the flag set, whatever the
        // previous one left in it.
        disp->layout_dirty = 1;
        lv_layout_update_screen(layer);
        // Callbacks that still asked after the last pass get the next period.
        again = again || disp->layout_dirty;
    }
    // One layer asking again is enough to keep the display dirty, even if later layers settled.
    disp->layout_dirty = again;
}

// Layout runs first because it may itself mark the display as changed. Without a buffer `inv`
// stays set, so the frame is drawn once `lv_display_set_buffers` has been called.
void refresh(lv_display_t* disp) {
    refresh_layout(disp);
    if(!disp->inv || !disp->has_buf) return;
    // Cleared before the events and the drawing, so that a change made meanwhile asks for another
    // frame instead of being lost.
    disp->inv = 0;
    lv_display_send_event(disp, LV_EVENT_RENDER_START, nullptr);
    render(disp);
    lv_display_send_event(disp, LV_EVENT_RENDER_READY, nullptr);
    disp->frames++;
    if(disp->flush_cb) {
        // Coordinates are inclusive: a width of 240 gives 0..239.
        lv_area_t area{0, 0, disp->hor_res - 1, disp->ver_res - 1};
        // Set before the callback, which may call `lv_display_flush_ready` before it returns; set
        // afterwards, the flag would stay up and the wait would not end. A driver must therefore
        // report each flush as ready.
        disp->flushing = 1;
        disp->flush_cb(disp, &area, disp->buf.data);
        while(disp->flushing) lv_delay_ms(1);
    }
}

void refr_timer_cb(lv_timer_t* timer) {
    refresh((lv_display_t*)timer->user_data);
}

}  // namespace

// If the thread cannot be started, the flag stays false and `render` draws in the calling thread.
void lv_render_thread_start(void) {
    lv_thread_sync_init(&lv_global.render_start);
    lv_thread_sync_init(&lv_global.render_done);
    lv_global.render_thread_running =
        lv_thread_init(&lv_global.render_thread, "swdraw", LV_THREAD_PRIO_HIGH, render_thread_main, 4096, nullptr) ==
        LV_RESULT_OK;
}

void lv_render_thread_stop(void) {
    if(lv_global.render_thread_running) {
        // Its thread ends by itself; threads are not deleted.
        lv_global.render_exit = true;
        lv_thread_sync_signal(&lv_global.render_start);
        lv_thread_sync_wait(&lv_global.render_done);
        lv_global.render_thread_running = false;
    }
    lv_thread_sync_delete(&lv_global.render_start);
    lv_thread_sync_delete(&lv_global.render_done);
}

// Runs on the render thread or in the caller, as `render` decides, and needs a buffer to be set.
// Layers are drawn in the order bottom, active, top, system, so later ones cover earlier ones.
void lv_display_render_frame(lv_display_t* disp) {
    // Direct mode with one buffer: every frame is drawn whole, on black.
    memset(disp->buf.data, 0, disp->buf.data_size);
    lv_layer_t layer{};
    layer.draw_buf = &disp->buf;
    layer.buf_area = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    layer._clip_area = layer.buf_area;
    layer.color_format = disp->color_format;
    for(lv_obj_t* scr : {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer})
        if(scr) lv_obj_redraw(&layer, scr);
}

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    auto* disp = (lv_display_t*)lv_malloc(sizeof(lv_display_t));
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    disp->color_format = LV_COLOR_FORMAT_RGB888;
    disp->next = lv_global.displays;
    lv_global.displays = disp;
    // The first display becomes the default and later ones leave it alone.
    if(!lv_global.default_display) lv_global.default_display = disp;
    disp->bottom_layer = make_layer(disp, true);
    disp->act_scr = make_layer(disp, false);
    disp->top_layer = make_layer(disp, true);
    disp->sys_layer = make_layer(disp, true);
    disp->refr_timer = lv_timer_create(refr_timer_cb, LV_DEF_REFR_PERIOD, disp);
    // Asks for a first frame, which waits until a buffer is set.
    disp->inv = 1;
    return disp;
}

// The loop relies on `lv_obj_delete` taking the screen off `disp->screens`. The timer must go
// before the display is freed, because it carries `disp` as its user data. The frame buffer
// belongs to the caller and is not freed.
void lv_display_delete(lv_display_t* disp) {
    while(disp->screen_cnt) lv_obj_delete(disp->screens[disp->screen_cnt - 1]);
    lv_free(disp->screens);
    lv_free(disp->events);
    if(disp->refr_timer) lv_timer_delete(disp->refr_timer);
    // Walks the links rather than the displays, so removing the head needs no special case.
    for(lv_display_t** p = &lv_global.displays; *p; p = &(*p)->next) {
        if(*p == disp) {
            *p = disp->next;
            break;
        }
    }
    // The head of the remaining list takes over, or null if none is left.
    if(lv_global.default_display == disp) lv_global.default_display = lv_global.displays;
    lv_free(disp);
}

lv_display_t* lv_display_get_default(void) {
    return lv_global.default_display;
}
void lv_display_set_default(lv_display_t* disp) {
    lv_global.default_display = disp;
}
// Null gives the first display, so a walk over all of them starts with null.
lv_display_t* lv_display_get_next(lv_display_t* disp) {
    return disp ? disp->next : lv_global.displays;
}

void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t cf) {
    disp->color_format = cf;
    if(disp->has_buf) disp->buf.header.cf = cf;
    lv_display_invalidate(disp);
}
lv_color_format_t lv_display_get_color_format(lv_display_t* disp) {
    return disp->color_format;
}

// Accepts a single full-size buffer in direct mode only. For 240 x 240 in RGB888 a row takes at
// least 720 bytes, so at least 172,800 are needed. The memory must stay valid while the display
// refreshes.
void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode) {
    LV_ASSERT_NULL(buf1);
    LV_ASSERT(buf2 == nullptr && render_mode == LV_DISPLAY_RENDER_MODE_DIRECT);
    uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)disp->hor_res, disp->color_format);
    LV_ASSERT(buf_size >= stride * (uint32_t)disp->ver_res);
    lv_draw_buf_init(&disp->buf, (uint32_t)disp->hor_res, (uint32_t)disp->ver_res, disp->color_format, stride, buf1,
                     buf_size);
    disp->has_buf = 1;
    lv_display_invalidate(disp);
}

void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb) {
    disp->flush_cb = flush_cb;
}
// Ends the wait in `refresh`; to be called by the driver once it no longer needs the pixels.
void lv_display_flush_ready(lv_display_t* disp) {
    disp->flushing = 0;
}
void lv_display_set_driver_data(lv_display_t* disp, void* driver_data) {
    disp->driver_data = driver_data;
}
void* lv_display_get_driver_data(lv_display_t* disp) {
    return disp->driver_data;
}
void lv_display_set_user_data(lv_display_t* disp, void* user_data) {
    disp->user_data = user_data;
}
void* lv_display_get_user_data(lv_display_t* disp) {
    return disp->user_data;
}
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th) {
    disp->theme = th;
}
lv_theme_t* lv_display_get_theme(lv_display_t* disp) {
    return disp->theme;
}

void lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t cb, lv_event_code_t filter, void* user_data) {
    disp->events = (lv_event_dsc_t*)lv_realloc(disp->events, (disp->event_cnt + 1) * sizeof(lv_event_dsc_t));
    disp->events[disp->event_cnt++] = lv_event_dsc_t{cb, user_data, (uint32_t)filter};
}

lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param) {
    for(uint32_t i = 0; i < disp->event_cnt; i++) {
        // Copied, because the callback may add another one and the reallocation could move the
        // array. The count is read afresh each round, so a callback added during the send is
        // considered too.
        lv_event_dsc_t dsc = disp->events[i];
        if(dsc.filter != LV_EVENT_ALL && dsc.filter != (uint32_t)code) continue;
        lv_event_t e{};
        e.current_target = disp;
        e.original_target = disp;
        e.code = code;
        e.param = param;
        e.user_data = dsc.user_data;
        dsc.cb(&e);
    }
    return LV_RESULT_OK;
}

void lv_display_obj_created(lv_display_t* disp, lv_obj_t* obj) {
    // The new object travels as the event's parameter. A null display is ignored.
    if(disp) lv_display_send_event(disp, LV_EVENT_CREATE, obj);
}

void lv_display_mark_dirty(lv_display_t* disp) {
    disp->inv = 1;
}
void lv_display_mark_layout_dirty(lv_display_t* disp) {
    disp->layout_dirty = 1;
    // Also marks the picture as changed, since `refresh` would otherwise lay out without drawing.
    disp->inv = 1;
}
void lv_display_invalidate(lv_display_t* disp) {
    disp->inv = 1;
}

// No area is recorded: a change to any object redraws the whole display.
void lv_obj_invalidate(const lv_obj_t* obj) {
    lv_display_t* disp = lv_obj_get_display(obj);
    if(disp) disp->inv = 1;
}

int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp) {
    return disp ? disp->hor_res : 0;
}
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp) {
    return disp ? disp->ver_res : 0;
}
lv_obj_t* lv_display_get_screen_active(lv_display_t* disp) {
    return disp ? disp->act_scr : nullptr;
}
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp) {
    return disp ? disp->top_layer : nullptr;
}
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp) {
    return disp ? disp->sys_layer : nullptr;
}
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp) {
    return disp ? disp->bottom_layer : nullptr;
}
// Gives null while there is no default display, because the getter accepts null; the layer
// shortcuts below do the same.
lv_obj_t* lv_screen_active(void) {
    return lv_display_get_screen_active(lv_global.default_display);
}
lv_obj_t* lv_layer_top(void) {
    return lv_display_get_layer_top(lv_global.default_display);
}
lv_obj_t* lv_layer_sys(void) {
    return lv_display_get_layer_sys(lv_global.default_display);
}
lv_obj_t* lv_layer_bottom(void) {
    return lv_display_get_layer_bottom(lv_global.default_display);
}
// Acts on the screen's own display, not the default one. The previous screen is only replaced, not
// deleted.
void lv_screen_load(lv_obj_t* scr) {
    lv_display_t* disp = lv_obj_get_display(scr);
    disp->act_scr = scr;
    lv_display_mark_layout_dirty(disp);
}
lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp) {
    return disp->refr_timer;
}

// Refreshes at once instead of waiting for the timer, and returns after the flush. Null means all
// displays; one with no pending change is not redrawn.
void lv_refr_now(lv_display_t* disp) {
    if(disp) {
        refresh(disp);
        return;
    }
    for(lv_display_t* d = lv_global.displays; d; d = d->next) refresh(d);
}
