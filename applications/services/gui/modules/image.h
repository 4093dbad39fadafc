// An image view: a stored image file (read through the toolkit's decoders)
// or an image compiled into the program. A source that cannot be decoded
// shows the built-in 9 x 9 error icon.
#pragma once
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    Widget base;
    lv_obj_t* image;                 // the inner toolkit image
    lv_image_dsc_t* raw_source_dsc;  // owned copies for raw sources, else null
    void* raw_source_buffer;
} Image;

extern const lv_obj_class_t image_lvgl_class;

Image* image_alloc(Widget* parent);
Widget* image_get_base(Image* image);
// `source` is a path or an lv_image_dsc_t* compiled into the program. The
// image is decoded once here; when that fails the error icon is shown and
// the result is false.
bool image_set_source(Image* image, const void* source);
// The same without leaving the decoded image in the toolkit's cache.
bool image_set_source_no_cache(Image* image, const void* source);
// Shows a copy of `w` x `h` pixels of `cf` (rows of the least stride).
bool image_set_source_raw(Image* image, const void* pixels, uint16_t w, uint16_t h, lv_color_format_t cf);
void image_set_opacity(Image* image, uint8_t opacity);

#ifdef __cplusplus
}
#endif
