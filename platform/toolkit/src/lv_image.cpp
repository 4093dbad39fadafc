// The image widget.
#include "lv_internal.h"

namespace {

// Shows one picture in a widget that takes its size from the picture. Setting a source asks the
// decoder registry for the header alone, stores width and height and requests a layout; the draw
// event later hands the source to lv_draw_image. The layout reads the stored size back through
// LV_EVENT_GET_SELF_SIZE, so w and h have to change together with src. A null src stands for an
// empty widget, which measures 0 by 0 and draws nothing.
lv_image_t* as_image(lv_obj_t* obj) {
    return (lv_image_t*)obj;
}

// Only a file path is the widget's own heap copy; a descriptor or symbol pointer still belongs to
// the caller and is just forgotten.
void release_src(lv_image_t* img) {
    if(img->src_type == LV_IMAGE_SRC_FILE) lv_free((void*)img->src);
    img->src = nullptr;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
    img->w = img->h = 0;
}

void image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    as_image(obj)->src_type = LV_IMAGE_SRC_UNKNOWN;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_ADV_HITTEST);
}

void image_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    release_src(as_image(obj));
}

void image_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_image_t* img = as_image(obj);
    switch(lv_event_get_code(e)) {
        case LV_EVENT_GET_SELF_SIZE: {
            auto* p = (lv_point_t*)lv_event_get_param(e);
            p->x = img->w;
            p->y = img->h;
            break;
        }
        case LV_EVENT_DRAW_MAIN: {
            if(!img->src) break;
            lv_draw_image_dsc_t dsc;
            lv_obj_init_draw_image_dsc(obj, LV_PART_MAIN, &dsc);
            dsc.src = img->src;
            lv_area_t content;
            lv_obj_get_content_coords(obj, &content);
            // The picture keeps its full size from the content box's top left corner, so it may
            // reach past the box; the narrowed clip below cuts it off there.
            lv_area_t at{content.x1, content.y1, content.x1 + img->w - 1, content.y1 + img->h - 1};
            lv_layer_t* layer = lv_event_get_layer(e);
            lv_area_t saved = layer->_clip_area;
            lv_area_t clip;
            if(lv_area_intersect(&clip, &saved, &content)) {
                layer->_clip_area = clip;
                lv_draw_image(layer, &dsc, &at);
                layer->_clip_area = saved;
            }
            break;
        }
        default: break;
    }
}

}  // namespace

const lv_obj_class_t lv_image_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = image_constructor,
    .destructor_cb = image_destructor,
    .event_cb = image_event,
    .user_data = nullptr,
    .name = "image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_image_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t* lv_image_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_image_set_src(lv_obj_t* obj, const void* src) {
    LV_ASSERT_NULL(obj);
    lv_image_t* img = as_image(obj);
    lv_obj_invalidate(obj);
    release_src(img);
    lv_image_header_t header;
    // A null source, or one that no decoder accepts, leaves the widget empty with size 0.
    if(src && lv_image_decoder_get_info(src, &header) == LV_RESULT_OK) {
        img->src_type = lv_image_src_get_type(src);
        if(img->src_type == LV_IMAGE_SRC_FILE) {
            // The path is copied, so the caller may free its string afterwards; descriptors must
            // outlive their use here.
            size_t n = strlen((const char*)src) + 1;
            char* copy = (char*)lv_malloc(n);
            memcpy(copy, src, n);
            img->src = copy;
        } else {
            img->src = src;
        }
        img->w = header.w;
        img->h = header.h;
        img->cf = (uint8_t)header.cf;
    }
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

const void* lv_image_get_src(lv_obj_t* obj) {
    return as_image(obj)->src;
}
