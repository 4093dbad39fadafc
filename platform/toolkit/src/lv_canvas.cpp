// The canvas widget: its image descriptor points at the caller's buffer,
// and the cache never keeps it, so every frame shows the buffer as it is.
#include "lv_internal.h"

namespace {

void canvas_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // The descriptor is part of the object and its address ends with it, so no cache entry may go
    // on referring to it.
    lv_image_cache_drop(&((lv_canvas_t*)obj)->dsc);
}

}  // namespace

const lv_obj_class_t lv_canvas_class = {
    .base_class = &lv_image_class,
    .constructor_cb = nullptr,
    .destructor_cb = canvas_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "canvas",
    .width_def = 0,
    .height_def = 0,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_canvas_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t* lv_canvas_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// The buffer stays the caller's: only its pointer is stored, so it must outlive its use here and
// hold `stride * h` bytes, where the stride comes from the toolkit and may exceed the plain row
// size.
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf) {
    auto* canvas = (lv_canvas_t*)obj;
    uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)w, cf);
    lv_draw_buf_init(&canvas->buf, (uint32_t)w, (uint32_t)h, cf, stride, buf, stride * (uint32_t)h);
    lv_image_cache_drop(&canvas->dsc);
    canvas->dsc.header = canvas->buf.header;
    canvas->dsc.header.flags = LV_IMAGE_FLAGS_MODIFIABLE;
    canvas->dsc.data = (const uint8_t*)buf;
    canvas->dsc.data_size = stride * (uint32_t)h;
    // Set last, so that the image reads a descriptor that is already complete.
    lv_image_set_src(obj, &canvas->dsc);
}

// Describes the same pixels the image shows, so drawing into it changes the canvas without a copy.
lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj) {
    return &((lv_canvas_t*)obj)->buf;
}
