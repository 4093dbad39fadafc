// The canvas widget: an image whose pixels are a buffer the caller owns.
#pragma once
#include "lv_image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_image_t img;
    lv_draw_buf_t buf;  // wraps the caller's pixels
    lv_image_dsc_t dsc; // what the image shows
} lv_canvas_t;

extern const lv_obj_class_t lv_canvas_class;

lv_obj_t* lv_canvas_create(lv_obj_t* parent);
// w x h pixels of cf (ARGB8888 for the animation player), rows of the
// least stride; the buffer must outlive its use.
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf);
lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
