// The image widget: shows a decoded image source (a path or a compiled-in
// descriptor), recoloured by its style.
#pragma once
#include "lv_image_decoder.h"
#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_obj_t obj;
    const void* src;  // a copy for paths; null when no source could be read
    lv_image_src_t src_type;
    int32_t w;
    int32_t h;
    uint8_t cf;
} lv_image_t;

extern const lv_obj_class_t lv_image_class;

lv_obj_t* lv_image_create(lv_obj_t* parent);
// A source no decoder can read leaves the image without a source.
void lv_image_set_src(lv_obj_t* obj, const void* src);
const void* lv_image_get_src(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
