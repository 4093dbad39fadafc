// An animation view: an .anim file decoded frame by frame on the GUI
// thread, from a toolkit timer, into a canvas. A file that cannot be played
// shows the built-in 9 x 9 error icon.
#pragma once
#include "anim_file.h"
#include "storage.h"
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    AnimPlayerOptionNone = 0,
    // Decode through the reader's bordered copy (needed to show the file
    // smaller than it is, or moved by a fraction of a pixel).
    AnimPlayerOptionIntermediateInternalBuffer = 1,
} AnimPlayerOption;

// Called after every decoded frame, on the GUI thread.
typedef void (*AnimPlayerFrameCallback)(const AnimFileFrameInfo* frame, void* context);

typedef struct {
    Widget base;
    lv_obj_t* canvas;
    uint8_t* canvas_buf;  // 4 bytes a pixel
    int32_t canvas_w;
    int32_t canvas_h;
    lv_timer_t* timer;
    char* file_path;  // owned copy
    Storage* storage;
    AnimFile* file;
    AnimPlayerOption file_options;  // what the file was opened with
    AnimPlayerFrameCallback frame_cb;
    void* frame_cb_context;
} AnimPlayer;

extern const lv_obj_class_t anim_player_lvgl_class;

AnimPlayer* anim_player_alloc(Widget* parent);
Widget* anim_player_get_base(AnimPlayer* player);
// = anim_player_set_source_ex(player, path, AnimPlayerOptionNone).
bool anim_player_set_source(AnimPlayer* player, const char* path);
// Opens `path` and plays its "default" section in a loop; the same path
// again keeps what plays. A null path stops and forgets the file. False
// (and the error icon) when a path was given and cannot be played,
// including a file of 0 frames per second.
bool anim_player_set_source_ex(AnimPlayer* player, const char* path, AnimPlayerOption options);
// The canvas as `w` x `h` (0 counts as 1), each side at most the file's.
void anim_player_resize_canvas(AnimPlayer* player, int32_t w, int32_t h);
// False without a file.
bool anim_player_set_section(AnimPlayer* player, AnimFilePlayFlag flags, const char* name);
bool anim_player_start(AnimPlayer* player);
bool anim_player_pause(AnimPlayer* player);
// A null callback with a non-null context is a fatal check.
void anim_player_set_frame_callback(AnimPlayer* player, AnimPlayerFrameCallback cb, void* context);
void anim_player_set_offset(AnimPlayer* player, float x, float y);
AnimFile* anim_player_get_file(AnimPlayer* player);

#ifdef __cplusplus
}
#endif
