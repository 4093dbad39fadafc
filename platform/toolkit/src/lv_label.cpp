// The label widget.
#include <stdarg.h>
#include <stdio.h>

#include "lv_internal.h"

namespace {

lv_label_t* as_label(lv_obj_t* obj) {
    return (lv_label_t*)obj;
}

bool expands(const lv_label_t* label) {
    return label->long_mode == LV_LABEL_LONG_SCROLL || label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR;
}

const char* shown_text(const lv_label_t* label) {
    if(label->shown) return label->shown;
    return label->text ? label->text : "";
}

void free_text(lv_label_t* label) {
    if(!label->static_txt) lv_free(label->text);
    label->text = nullptr;
    lv_free(label->shown);
    label->shown = nullptr;
}

// The text as it fits: with dots in place of what does not.
void refresh_shown(lv_label_t* label) {
    lv_obj_t* obj = &label->obj;
    lv_free(label->shown);
    label->shown = nullptr;
    if(label->long_mode != LV_LABEL_LONG_DOT || !label->text) return;
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    if(!font) return;
    int32_t w = lv_obj_get_content_width(obj);
    int32_t h = lv_obj_get_content_height(obj);
    int32_t ls = lv_obj_get_style_text_letter_space(obj, 0);
    int32_t line_space = lv_obj_get_style_text_line_space(obj, 0);
    lv_point_t size;
    lv_text_get_size(&size, label->text, font, ls, line_space, w);
    if(size.y <= h) return;
    // Keep the lines that fit; the last of them ends in dots.
    int32_t lines_fit = (h + line_space) / (font->line_height + line_space);
    if(lines_fit < 1) lines_fit = 1;
    const char* p = label->text;
    for(int32_t i = 0; i < lines_fit - 1 && *p; i++) p += lv_text_get_next_line(p, font, ls, w);
    size_t keep = (size_t)(p - label->text);
    // The last line: as many letters as fit with the dots after them.
    int32_t dots_w = lv_text_get_width("...", 3, font, ls) + ls;
    uint32_t i = 0, fit = 0;
    int32_t used = 0;
    uint32_t line_len = lv_text_get_next_line(p, font, ls, -1);
    while(i < line_len && p[i] != '\n' && p[i] != '\r') {
        uint32_t start = i;
        uint32_t letter = lv_text_utf8_next(p, &i);
        used += lv_font_get_glyph_width(font, letter, 0) + ls;
        if(used + dots_w > w) break;
        (void)start;
        fit = i;
    }
    label->shown = (char*)lv_malloc(keep + fit + 4);
    memcpy(label->shown, label->text, keep);
    memcpy(label->shown + keep, p, fit);
    memcpy(label->shown + keep + fit, "...", 4);
}

void refresh_text(lv_label_t* label) {
    lv_obj_t* obj = &label->obj;
    label->offset = {0, 0};
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_label_t* label = as_label(obj);
    label->long_mode = LV_LABEL_LONG_WRAP;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_label_set_text(obj, "Text");
}

void label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    free_text(as_label(obj));
}

void draw_text(lv_obj_t* obj, lv_layer_t* layer) {
    lv_label_t* label = as_label(obj);
    lv_draw_label_dsc_t dsc;
    lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &dsc);
    if(expands(label)) dsc.flag = 1;
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    lv_area_t clip_saved = layer->_clip_area;
    lv_area_t clip;
    if(!lv_area_intersect(&clip, &clip_saved, &content)) return;
    layer->_clip_area = clip;
    const char* text = shown_text(label);
    lv_point_t size;
    lv_text_get_size(&size, text, dsc.font, dsc.letter_space, dsc.line_space,
                     expands(label) ? -1 : lv_area_get_width(&content));
    lv_area_t text_area = content;
    if(expands(label) && size.x > lv_area_get_width(&content)) {
        text_area.x2 = text_area.x1 + size.x - 1;
        dsc.align = LV_TEXT_ALIGN_LEFT;
    }
    dsc.text = text;
    dsc.ofs_x = label->offset.x;
    dsc.ofs_y = label->offset.y;
    lv_draw_label(layer, &dsc, &text_area);
    if(label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR && size.x > lv_area_get_width(&content)) {
        // The start again after the gap, so the scroll goes round.
        int32_t gap = lv_font_get_glyph_width(dsc.font, ' ', ' ') * LV_LABEL_CIRCULAR_GAP_SPACES;
        lv_area_t again = text_area;
        again.x1 += size.x + gap;
        again.x2 += size.x + gap;
        lv_draw_label(layer, &dsc, &again);
    }
    layer->_clip_area = clip_saved;
}

void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_label_t* label = as_label(obj);
    switch(lv_event_get_code(e)) {
        case LV_EVENT_STYLE_CHANGED:
            lv_obj_refresh_self_size(obj);
            break;
        case LV_EVENT_SIZE_CHANGED:
            refresh_shown(label);
            break;
        case LV_EVENT_GET_SELF_SIZE: {
            auto* p = (lv_point_t*)lv_event_get_param(e);
            const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
            lv_point_t size;
            int32_t max_w = expands(label) || p->x == LV_COORD_MAX ? -1 : p->x;
            lv_text_get_size(&size, label->text ? label->text : "", font,
                             lv_obj_get_style_text_letter_space(obj, 0), lv_obj_get_style_text_line_space(obj, 0),
                             max_w);
            p->x = size.x;
            p->y = size.y;
            break;
        }
        case LV_EVENT_DRAW_MAIN:
            draw_text(obj, lv_event_get_layer(e));
            break;
        default: break;
    }
}

}  // namespace

const lv_obj_class_t lv_label_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = label_constructor,
    .destructor_cb = label_destructor,
    .event_cb = label_event,
    .user_data = nullptr,
    .name = "label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_label_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

lv_obj_t* lv_label_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_label_set_text(lv_obj_t* obj, const char* text) {
    LV_ASSERT_NULL(obj);
    lv_label_t* label = as_label(obj);
    if(text == nullptr) {
        refresh_text(label);
        return;
    }
    if(text == label->text && !label->static_txt) {
        refresh_text(label);
        return;
    }
    size_t n = strlen(text);
    char* copy = (char*)lv_malloc(n + 1);
    memcpy(copy, text, n + 1);
    free_text(label);
    label->static_txt = 0;
    label->text = copy;
    refresh_text(label);
}

void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) {
    LV_ASSERT_NULL(obj);
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    if(n < 0) return;
    char* text = (char*)lv_malloc((size_t)n + 1);
    va_start(args, fmt);
    vsnprintf(text, (size_t)n + 1, fmt, args);
    va_end(args);
    lv_label_t* label = as_label(obj);
    free_text(label);
    label->static_txt = 0;
    label->text = text;
    refresh_text(label);
}

void lv_label_set_text_static(lv_obj_t* obj, const char* text) {
    LV_ASSERT_NULL(obj);
    lv_label_t* label = as_label(obj);
    free_text(label);
    label->static_txt = 1;
    label->text = (char*)(text ? text : "");
    refresh_text(label);
}

const char* lv_label_get_text(const lv_obj_t* obj) {
    return ((const lv_label_t*)obj)->text;
}

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode) {
    LV_ASSERT_NULL(obj);
    lv_label_t* label = as_label(obj);
    label->long_mode = (uint8_t)long_mode;
    refresh_text(label);
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) {
    return (lv_label_long_mode_t)((const lv_label_t*)obj)->long_mode;
}
