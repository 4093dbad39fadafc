/*
 * Shows one picture in a widget through an inner LVGL image. The plain, no-cache and raw setters
 * all end in show, which decodes the source once and falls back to the error icon. Before a new
 * source goes in, the inner image is detached and only then are the raw copies freed, because LVGL
 * refers to a descriptor by pointer.
 */
#include "image.h"

#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "icons.h"
#include "widget_i.h"

namespace {

// The descriptor's address identifies its cache entry, so the entry is dropped before the free; a
// later descriptor allocated at that address could otherwise match stale data. The inner image
// must no longer use the copies by now.
void release_raw(Image* image) {
    if(image->raw_source_dsc) {
        lv_image_cache_drop(image->raw_source_dsc);
        free(image->raw_source_dsc);
        image->raw_source_dsc = nullptr;
    }
    if(image->raw_source_buffer) {
        free(image->raw_source_buffer);
        image->raw_source_buffer = nullptr;
    }
}

void image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* image = reinterpret_cast<Image*>(obj);
    image->image = lv_image_create(obj);
    image->raw_source_dsc = nullptr;
    image->raw_source_buffer = nullptr;
}

// LVGL deletes children before it runs the parent's destructor, so the inner image is gone before
// its pixels are.
void image_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    release_raw(reinterpret_cast<Image*>(obj));
}

// Decoding once here is what tells a readable header from a readable
// image: a file flagged compressed passes the header check and would draw
// nothing.
bool decodes(const void* source, bool no_cache) {
    lv_image_decoder_args_t args{};
    args.no_cache = no_cache ? 1 : 0;
    lv_image_decoder_dsc_t dsc;
    if(lv_image_decoder_open(&dsc, source, &args) != LV_RESULT_OK) return false;
    lv_image_decoder_close(&dsc);
    return true;
}

// Both callers clear the source beforehand, so a non-null one after lv_image_set_src means this
// call's header was read.
bool show(Image* image, const void* source, bool no_cache) {
    lv_image_set_src(image->image, source);
    if(lv_image_get_src(image->image) && decodes(source, no_cache)) return true;
    lv_image_set_src(image->image, &I_load_error_9x9);
    return false;
}

bool set_source(Image* image, const void* source, bool no_cache) {
    yora_check(image);
    yora_check(source);
    lv_image_set_src(image->image, nullptr);
    release_raw(image);
    return show(image, source, no_cache);
}

}  // namespace

constinit const lv_obj_class_t image_lvgl_class = widget_class_make({
    .base = &widget_lvgl_class,
    .name = "widget-image",
    .width = LV_SIZE_CONTENT,
    .height = LV_SIZE_CONTENT,
    .instance_size = sizeof(Image),
    .constructor = image_constructor,
    .destructor = image_destructor,
});

Image* image_alloc(Widget* parent) {
    yora_check(parent);
    return reinterpret_cast<Image*>(widget_create(&image_lvgl_class, &parent->base));
}

Widget* image_get_base(Image* image) {
    yora_check(image);
    return &image->base;
}

bool image_set_source(Image* image, const void* source) {
    return set_source(image, source, false);
}

bool image_set_source_no_cache(Image* image, const void* source) {
    return set_source(image, source, true);
}

bool image_set_source_raw(Image* image, const void* pixels, uint16_t w, uint16_t h, lv_color_format_t cf) {
    yora_check(image);
    yora_check(pixels);
    lv_image_set_src(image->image, nullptr);
    release_raw(image);
    // RGB565 at 10 x 5 with a stride alignment of 1 gives 20 bytes a row and 100 in all, and that
    // many are read from pixels.
    uint32_t stride = lv_draw_buf_width_to_stride(w, cf);
    uint32_t size = stride * h;
    // Indexed formats would need their palette with the pixels.
    bool indexed = cf >= LV_COLOR_FORMAT_I1 && cf <= LV_COLOR_FORMAT_I8;
    // The previous image is already released here, so a refused size or format leaves the error
    // icon, not the old picture.
    if(w == 0 || h == 0 || stride == 0 || indexed) {
        lv_image_set_src(image->image, &I_load_error_9x9);
        return false;
    }
    image->raw_source_buffer = malloc(size);
    memcpy(image->raw_source_buffer, pixels, size);
    auto* dsc = static_cast<lv_image_dsc_t*>(malloc(sizeof(lv_image_dsc_t)));
    dsc->header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc->header.cf = cf;
    dsc->header.w = w;
    dsc->header.h = h;
    dsc->header.stride = (uint16_t)stride;
    dsc->data_size = size;
    dsc->data = static_cast<const uint8_t*>(image->raw_source_buffer);
    // Stored before the decode, so that after a failure the copies still have an owner and are
    // freed by the next source or the destructor.
    image->raw_source_dsc = dsc;
    return show(image, dsc, true);
}

void image_set_opacity(Image* image, uint8_t opacity) {
    yora_check(image);
    lv_obj_set_style_image_opa(image->image, opacity, 0);
}
