/*
 * Plays an animation file inside a view: a toolkit timer asks the file reader for a frame, and a
 * canvas child shows the result. Setting a source opens the file, sizes the canvas and starts the
 * timer; a later change of the view's size goes through the same canvas resizing. The timer may
 * run only while a file is open, so the code that closes a file also pauses or deletes the timer.
 * The calls touch toolkit objects and need the GUI lock outside the GUI thread.
 */
#include "anim_player.h"

#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "icons.h"
#include "log.h"
#include "record.h"
#include "widget_i.h"

#define TAG "AnimPlayer"

namespace {

AnimPlayer* as_player(lv_obj_t* obj) {
    // Valid only while the toolkit object is the first thing in AnimPlayer, through its Widget
    // base.
    return reinterpret_cast<AnimPlayer*>(obj);
}

void show_error_icon(AnimPlayer* player) {
    // The canvas is a toolkit image, so the icon replaces the animation as its source until
    // lv_canvas_set_buffer sets the pixels again.
    lv_image_set_src(player->canvas, &I_load_error_9x9);
}

void anim_player_timer_cb(lv_timer_t* timer) {
    AnimPlayer* player = static_cast<AnimPlayer*>(lv_timer_get_user_data(timer));
    yora_check(player->file);
    AnimFileFrameInfo frame = anim_file_frame(player->file);
    // The reader writes pixels behind the toolkit's back, so the canvas has to be marked for
    // redrawing by hand.
    lv_obj_invalidate(player->canvas);
    // A broken frame stays broken: decoding it again on every tick would
    // only repeat the error.
    if(frame.flags & (AnimFileFrameFlagFinished | AnimFileFrameFlagError)) lv_timer_pause(player->timer);
    // Called after the pause, so a callback that restarts playback with anim_player_start is not
    // overruled.
    if(player->frame_cb) player->frame_cb(&frame, player->frame_cb_context);
}

void anim_player_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    AnimPlayer* player = as_player(obj);
    player->canvas = lv_canvas_create(obj);
    lv_obj_set_size(player->canvas, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    player->storage = static_cast<Storage*>(yora_record_open(RECORD_STORAGE));
    player->timer = lv_timer_create(anim_player_timer_cb, 1000, player);
    lv_timer_set_repeat_count(player->timer, -1);
    // The timer callback treats a missing file as fatal, so the timer stays paused until a source
    // is open. The 1000 ms period is replaced by open_file.
    lv_timer_pause(player->timer);
}

void close_file(AnimPlayer* player) {
    if(player->file) anim_file_free(player->file);
    player->file = nullptr;
}

void forget_path(AnimPlayer* player) {
    free(player->file_path);
    player->file_path = nullptr;
}

void anim_player_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    AnimPlayer* player = as_player(obj);
    lv_timer_delete(player->timer);
    player->timer = nullptr;
    close_file(player);
    forget_path(player);
    // The toolkit deletes child objects before it runs this destructor, so the canvas no longer
    // uses the pixels.
    free(player->canvas_buf);
    player->canvas_buf = nullptr;
    // Closed after the file, which was opened through this storage record.
    yora_record_close(RECORD_STORAGE);
}

void size_changed(lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    int32_t w = lv_obj_get_content_width(obj), h = lv_obj_get_content_height(obj);
    // A view without any content area yet is ignored; otherwise the clamp in
    // anim_player_resize_canvas would turn it into a canvas one pixel wide or high.
    if(w > 0 && h > 0) anim_player_resize_canvas(as_player(obj), w, h);
}

// Opens the player's path with `options` and plays its default section
// from the start.
bool open_file(AnimPlayer* player, AnimPlayerOption options) {
    // The old file goes first, so after a failure the player has no file and the caller must make
    // sure the timer is paused.
    close_file(player);
    AnimFile* file = anim_file_alloc(player->storage, player->file_path, (AnimFileOption)options);
    if(!file) return false;
    AnimFileInfo info = anim_file_info(file);
    if(info.fps == 0) {
        // The period is 1000 / fps.
        YORA_LOG_E(TAG, "\"%s\": 0 frames per second", player->file_path);
        anim_file_free(file);
        return false;
    }
    player->file = file;
    player->file_options = options;
    anim_file_set_section(file, AnimFilePlayFlagLoop, "default");
    // Whole milliseconds: 30 frames per second gives 33, 24 gives 41.
    lv_timer_set_period(player->timer, 1000 / info.fps);
    return true;
}

}  // namespace

constinit const lv_obj_class_t anim_player_lvgl_class = widget_class_make({
    .base = &widget_lvgl_class,
    .name = "widget-anim-play",
    .width = LV_SIZE_CONTENT,
    .height = LV_SIZE_CONTENT,
    .instance_size = sizeof(AnimPlayer),
    .constructor = anim_player_constructor,
    .destructor = anim_player_destructor,
});

AnimPlayer* anim_player_alloc(Widget* parent) {
    yora_check(parent);
    AnimPlayer* player = as_player(widget_create(&anim_player_lvgl_class, &parent->base));
    lv_obj_add_event_cb(&player->base.base, size_changed, LV_EVENT_SIZE_CHANGED, nullptr);
    return player;
}

Widget* anim_player_get_base(AnimPlayer* player) {
    yora_check(player);
    return &player->base;
}

bool anim_player_set_source(AnimPlayer* player, const char* path) {
    return anim_player_set_source_ex(player, path, AnimPlayerOptionNone);
}

bool anim_player_set_source_ex(AnimPlayer* player, const char* path, AnimPlayerOption options) {
    yora_check(player);
    yora_check((uint32_t)options <= AnimPlayerOptionIntermediateInternalBuffer);
    // Naming the current path again neither restarts playback nor applies new options. The path is
    // kept after a failed open too, so repeating it returns false without another try; pass null
    // first to force one.
    if(path && player->file_path && strcmp(path, player->file_path) == 0) return player->file != nullptr;
    forget_path(player);
    // Pausing comes before closing, so no tick can find the player without its file.
    lv_timer_pause(player->timer);
    close_file(player);
    if(!path) return false;
    player->file_path = strdup(path);
    if(!open_file(player, options)) {
        show_error_icon(player);
        return false;
    }
    AnimFileInfo info = anim_file_info(player->file);
    anim_player_resize_canvas(player, (int32_t)info.width, (int32_t)info.height);
    anim_player_start(player);
    return true;
}

void anim_player_resize_canvas(AnimPlayer* player, int32_t w, int32_t h) {
    yora_check(player);
    if(!player->file) return;
    AnimFileInfo info = anim_file_info(player->file);
    // The canvas is at least 1 pixel and at most the animation's own size: for a 64 x 32 file, a
    // request of 100 x 0 becomes 64 x 1.
    w = w < 1 ? 1 : (w > (int32_t)info.width ? (int32_t)info.width : w);
    h = h < 1 ? 1 : (h > (int32_t)info.height ? (int32_t)info.height : h);
    if(player->canvas_buf && w == player->canvas_w && h == player->canvas_h) return;
    // The reader only writes an output of its own size unless it keeps its
    // bordered copy, so a smaller canvas means opening the file that way.
    bool smaller = w != (int32_t)info.width || h != (int32_t)info.height;
    if(smaller && player->file_options != AnimPlayerOptionIntermediateInternalBuffer) {
        bool running = !lv_timer_get_paused(player->timer);
        // Reopening returns playback to the default section, so a section chosen earlier is lost.
        // It happens once per source, as later resizes find the option already set.
        if(!open_file(player, AnimPlayerOptionIntermediateInternalBuffer)) {
            lv_timer_pause(player->timer);
            show_error_icon(player);
            return;
        }
        if(!running) lv_timer_pause(player->timer);
    }
    // The reader and the canvas still point at the old pixels until the two calls below, so
    // nothing may decode or draw in between.
    free(player->canvas_buf);
    player->canvas_buf = static_cast<uint8_t*>(calloc((size_t)w * (size_t)h, 4));
    player->canvas_w = w;
    player->canvas_h = h;
    anim_file_set_out_buf(player->file, (size_t)w, (size_t)h, player->canvas_buf);
    lv_canvas_set_buffer(player->canvas, player->canvas_buf, w, h, LV_COLOR_FORMAT_ARGB8888);
}

bool anim_player_set_section(AnimPlayer* player, AnimFilePlayFlag flags, const char* name) {
    yora_check(player);
    if(!player->file) return false;
    // Does not wake the timer: after a section has finished, anim_player_start is needed as well.
    return anim_file_set_section(player->file, flags, name);
}

bool anim_player_start(AnimPlayer* player) {
    yora_check(player);
    if(!player->file) return false;
    lv_timer_resume(player->timer);
    // Makes the timer due at once; resuming alone could leave the first frame waiting for the rest
    // of a period. The position in the file is not rewound.
    lv_timer_ready(player->timer);
    return true;
}

bool anim_player_pause(AnimPlayer* player) {
    yora_check(player);
    if(!player->file) return false;
    lv_timer_pause(player->timer);
    return true;
}

void anim_player_set_frame_callback(AnimPlayer* player, AnimPlayerFrameCallback cb, void* context) {
    yora_check(player);
    // A context without a callback is a fatal check; null for both removes the callback.
    yora_check(cb || !context);
    player->frame_cb = cb;
    player->frame_cb_context = context;
}

void anim_player_set_offset(AnimPlayer* player, float x, float y) {
    yora_check(player);
    // Without the bordered copy the call is silently ignored. The player does not store the
    // offset, so set it again after a new source or a resize that reopens the file.
    if(player->file && player->file_options == AnimPlayerOptionIntermediateInternalBuffer)
        anim_file_set_offset(player->file, x, y);
}

AnimFile* anim_player_get_file(AnimPlayer* player) {
    yora_check(player);
    // The player keeps ownership. The pointer is null without a source and goes stale when the
    // source changes or a resize reopens the file.
    return player->file;
}
