// Drawing: draw buffers, layers (a buffer, where it lies and the clip) and
// the descriptors of rectangles, text and images for the software renderer.
#pragma once
#include "lv_image_format.h"
#include "lv_obj.h"
#include "lv_style.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _lv_draw_buf_t {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t* data;
    void* unaligned_data;  // what was allocated; null when the data is not ours
};

// On the system heap; stride 0 means the least for the width.
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf);
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf);
// Wraps memory the caller owns.
void lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                      void* data, uint32_t data_size);

struct _lv_layer_t {
    lv_draw_buf_t* draw_buf;
    lv_area_t buf_area;   // where the buffer lies on the display
    lv_area_t _clip_area; // nothing is drawn outside it
    lv_color_format_t color_format;
};

typedef struct {
    void* obj;  // the object that draws, or null
    uint32_t part;
    lv_layer_t* layer;
} lv_draw_dsc_base_t;

typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_opa_t bg_opa;
    lv_color_t bg_color;
    lv_grad_dsc_t bg_grad;  // stops_count 2 and a direction: drawn instead of bg_color
    const void* bg_image_src;  // a path or an lv_image_dsc_t*, drawn over the background
    lv_opa_t bg_image_opa;
    lv_color_t bg_image_recolor;
    lv_opa_t bg_image_recolor_opa;
    uint8_t bg_image_tiled;  // repeated from the top left; else centred once
    lv_opa_t border_opa;
    lv_color_t border_color;
    int32_t border_width;
    lv_border_side_t border_side;
    lv_opa_t outline_opa;
    lv_color_t outline_color;
    int32_t outline_width;
    int32_t outline_pad;
    lv_blend_mode_t blend_mode;
} lv_draw_rect_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    const char* text;
    const lv_font_t* font;
    lv_color_t color;
    int32_t line_space;
    int32_t letter_space;
    int32_t ofs_x;  // the text is moved left/up by this much (scrolling)
    int32_t ofs_y;
    lv_opa_t opa;
    lv_text_align_t align;
    lv_blend_mode_t blend_mode;
    uint8_t flag;  // lv_text_flag_t
} lv_draw_label_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    const void* src;  // a path or an lv_image_dsc_t*
    lv_opa_t opa;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
    lv_blend_mode_t blend_mode;
} lv_draw_image_dsc_t;

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);
void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc);
void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc);
// Decodes src through the decoders and blends it at coords (top left).
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);
// A decoded image (ARGB8888, A8, or I1..I8 with its palette first) blended
// at coords.
void lv_draw_sw_blit(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_draw_buf_t* decoded,
                     const lv_area_t* coords);

// The draw descriptors filled from the object's styles of `part`.
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* dsc);
void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* dsc);
void lv_obj_init_draw_image_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_image_dsc_t* dsc);

#ifdef __cplusplus
}
#endif
