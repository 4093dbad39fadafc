// The label widget.
#include <stdarg.h>
#include <stdio.h>

#include "lv_internal.h"

namespace {

// Shows text that wraps, ends in dots, is clipped or scrolls, depending on the long mode. The
// label keeps the full text and, in dot mode, a shortened copy that drawing prefers. Text and
// style changes go through refresh_text, which requests a layout and restarts the scroll; when the
// layout then changes the label's size, LV_EVENT_SIZE_CHANGED rebuilds the dots and the scroll for
// the new content box. Scrolling is an animation that writes the offset, which draw_text adds to
// the text's position.
lv_label_t* as_label(lv_obj_t* obj) {
    return (lv_label_t*)obj;
}

// The modes that keep each line whole: wider text scrolls or is clipped.
bool expands(const lv_label_t* label) {
    return label->long_mode == LV_LABEL_LONG_SCROLL || label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR ||
           label->long_mode == LV_LABEL_LONG_CLIP;
}

bool scrolls(const lv_label_t* label) {
    return label->long_mode == LV_LABEL_LONG_SCROLL || label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR;
}

const char* shown_text(const lv_label_t* label) {
    if(label->shown) return label->shown;
    return label->text ? label->text : "";
}

// Static text belongs to the caller and is only forgotten. The shortened copy is always the
// label's own, and freeing it when null does nothing.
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
    // Measured with wrapping at the content width, as draw_text does, so the height compared here
    // is the one that would be drawn.
    lv_text_get_size(&size, label->text, font, ls, line_space, w);
    if(size.y <= h) return;
    // Keep the lines that fit; the last of them ends in dots.
    // A spacing that cancels the line height (or worse) stacks every line
    // on the first: then one line is kept.
    int32_t pitch = font->line_height + line_space;
    // n lines need n heights but only n - 1 spacings, hence the added line_space. With height 50,
    // line height 20 and spacing 5 the pitch is 25 and 55 / 25 keeps 2 lines, which take 45.
    int32_t lines_fit = pitch > 0 ? (h + line_space) / pitch : 1;
    if(lines_fit < 1) lines_fit = 1;
    const char* p = label->text;
    for(int32_t i = 0; i < lines_fit - 1 && *p; i++) p += lv_text_get_next_line(p, font, ls, w);
    size_t keep = (size_t)(p - label->text);
    // The last line: as many letters as fit with the dots after them.
    int32_t dots_w = lv_text_get_width("...", 3, font, ls) + ls;
    uint32_t i = 0, fit = 0;
    int32_t used = 0;
    // Taken without wrapping, so the last line can fill up with letters that wrapping would have
    // moved to the next line.
    uint32_t line_len = lv_text_get_next_line(p, font, ls, -1);
    while(i < line_len && p[i] != '\n' && p[i] != '\r') {
        uint32_t start = i;
        uint32_t letter = lv_text_utf8_next(p, &i);
        used += lv_font_get_glyph_width(font, letter, 0) + ls;
        // fit moves on only after a letter is known to leave room for the dots. With width 50,
        // dots 12 and letters of 8, four letters give 32 + 12 = 44; a fifth gives 52 and stops. A
        // very narrow label keeps just the dots.
        if(used + dots_w > w) break;
        (void)start;
        fit = i;
    }
    // Three dots and the terminating zero make the 4 extra bytes. keep and fit count bytes, and
    // fit stops between whole UTF-8 letters.
    label->shown = (char*)lv_malloc(keep + fit + 4);
    memcpy(label->shown, label->text, keep);
    memcpy(label->shown + keep, p, fit);
    memcpy(label->shown + keep + fit, "...", 4);
}

void set_ofs_x_anim(void* obj, int32_t v) {
    as_label((lv_obj_t*)obj)->offset.x = v;
    lv_obj_invalidate((lv_obj_t*)obj);
}

void set_ofs_y_anim(void* obj, int32_t v) {
    as_label((lv_obj_t*)obj)->offset.y = v;
    lv_obj_invalidate((lv_obj_t*)obj);
}

// Both axes are stopped because either may have been running, and the offset returns to 0 so the
// text is not left shifted.
void stop_scroll(lv_label_t* label) {
    lv_anim_delete(&label->obj, set_ofs_x_anim);
    lv_anim_delete(&label->obj, set_ofs_y_anim);
    label->offset = {0, 0};
}

int32_t circular_gap(const lv_font_t* font) {
    return lv_font_get_glyph_width(font, ' ', ' ') * LV_LABEL_CIRCULAR_GAP_SPACES;
}

// One axis of a scroll from 0 to `end`. The animation-duration style is the
// time of one pass (0: the default speed); the label's animation style, when
// set, gives the start delay, the repeat delay and the repeat count, so a
// restart waits its start delay again. Without one a running scroll keeps
// its place.
void start_scroll(lv_label_t* label, lv_anim_exec_xcb_t exec_cb, int32_t end) {
    lv_obj_t* obj = &label->obj;
    bool circular = label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR;
    uint32_t duration = lv_obj_get_style_anim_duration(obj, LV_PART_MAIN);
    if(duration == 0) {
        // The default duration follows the distance, then is held between the minimum and maximum
        // time, so short texts do not rush and long ones do not take forever.
        duration = lv_anim_speed_to_time(LV_LABEL_DEF_SCROLL_SPEED, 0, end);
        if(duration < LV_LABEL_DEF_SCROLL_MIN_TIME) duration = LV_LABEL_DEF_SCROLL_MIN_TIME;
        if(duration > LV_LABEL_DEF_SCROLL_MAX_TIME) duration = LV_LABEL_DEF_SCROLL_MAX_TIME;
    }
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, exec_cb);
    lv_anim_set_values(&a, 0, end);
    lv_anim_set_duration(&a, duration);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    if(!circular) {
        // Back and forth, resting at each end.
        lv_anim_set_playback_duration(&a, duration);
        lv_anim_set_playback_delay(&a, LV_LABEL_SCROLL_DELAY);
        lv_anim_set_repeat_delay(&a, LV_LABEL_SCROLL_DELAY);
    }
    const lv_anim_t* tmpl = lv_obj_get_style_anim(obj, LV_PART_MAIN);
    if(tmpl) {
        a.act_time = tmpl->act_time;
        a.repeat_cnt = tmpl->repeat_cnt;
        a.repeat_delay = tmpl->repeat_delay;
        if(!circular) a.playback_delay = tmpl->playback_delay;
    } else if(const lv_anim_t* cur = lv_anim_get(obj, exec_cb)) {
        // A refresh in the middle of a forward pass carries the elapsed time over, so the text
        // does not jump back to its start. A pass on its way back, or one older than the new
        // duration, starts over.
        if(cur->act_time < a.duration && !cur->playback_now) {
            a.act_time = cur->act_time;
            a.early_apply = 0;
        }
    }
    lv_anim_t* run = lv_anim_start(&a);
    if(!a.early_apply) {
        // Kept where it was: the value at that time, without waiting a step.
        int32_t v = run->path_cb ? run->path_cb(run) : lv_anim_path_linear(run);
        run->current_value = v;
        exec_cb(obj, v);
    }
}

// Starts or stops the scroll the long mode asks for, from the text's size
// against the label's current content box (a later size change comes back
// here through LV_EVENT_SIZE_CHANGED).
void refresh_scroll(lv_label_t* label) {
    lv_obj_t* obj = &label->obj;
    if(!scrolls(label)) {
        stop_scroll(label);
        return;
    }
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    if(!font || !label->text) {
        stop_scroll(label);
        return;
    }
    lv_point_t size;
    // Measured without wrapping, since scrolling modes keep each line whole.
    lv_text_get_size(&size, label->text, font, lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN),
                     lv_obj_get_style_text_line_space(obj, LV_PART_MAIN), -1);
    int32_t w = lv_obj_get_content_width(obj), h = lv_obj_get_content_height(obj);
    bool circular = label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR;
    // Only one axis scrolls, and width goes first. The other axis loses its animation and offset,
    // or a leftover from an earlier text would keep moving it.
    if(size.x > w) {
        lv_anim_delete(obj, set_ofs_y_anim);
        label->offset.y = 0;
        // A box of 100 with text of 160 scrolls to -60, where the text's right edge meets the box.
        // In circular mode a text of 160 with a gap of 12 runs to -172, where the second copy
        // stands exactly at the start and the jump back to 0 is not seen.
        start_scroll(label, set_ofs_x_anim, circular ? -size.x - circular_gap(font) : w - size.x);
    } else if(size.y > h) {
        lv_anim_delete(obj, set_ofs_x_anim);
        label->offset.x = 0;
        start_scroll(label, set_ofs_y_anim, circular ? -size.y - font->line_height : h - size.y);
    } else {
        stop_scroll(label);
    }
}

void refresh_text(lv_label_t* label) {
    lv_obj_t* obj = &label->obj;
    lv_obj_refresh_self_size(obj);
    refresh_scroll(label);
    lv_obj_invalidate(obj);
}

void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_label_t* label = as_label(obj);
    // Set before the first text, because refresh_text reads the long mode.
    label->long_mode = LV_LABEL_LONG_WRAP;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_label_set_text(obj, "Text");
}

void label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // The animations hold a pointer to this object and must end before it goes away.
    stop_scroll(as_label(obj));
    free_text(as_label(obj));
}

// Draws inside the content box only. The layer's clip area is shared with what is drawn next, so
// any way out after it has been narrowed must restore it.
void draw_text(lv_obj_t* obj, lv_layer_t* layer) {
    lv_label_t* label = as_label(obj);
    lv_draw_label_dsc_t dsc;
    lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &dsc);
    if(!dsc.font) return;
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
        // Centre or right alignment would push the start of an overflowing line out of place; a
        // scroll has to begin at the first letter.
        dsc.align = LV_TEXT_ALIGN_LEFT;
    }
    if(size.y > lv_area_get_height(&content)) text_area.y2 = text_area.y1 + size.y - 1;
    dsc.text = text;
    // The offset moves the text left / up as it grows negative.
    lv_area_t at = text_area;
    at.x1 += label->offset.x;
    at.x2 += label->offset.x;
    at.y1 += label->offset.y;
    at.y2 += label->offset.y;
    lv_draw_label(layer, &dsc, &at);
    if(label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) {
        // The start again after the gap, so the scroll goes round.
        lv_area_t again = at;
        if(size.x > lv_area_get_width(&content)) {
            // This distance must equal the end value used in refresh_scroll, or the text would
            // jump at each turn.
            int32_t d = size.x + circular_gap(dsc.font);
            again.x1 += d;
            again.x2 += d;
            lv_draw_label(layer, &dsc, &again);
        } else if(size.y > lv_area_get_height(&content)) {
            int32_t d = size.y + dsc.font->line_height;
            again.y1 += d;
            again.y2 += d;
            lv_draw_label(layer, &dsc, &again);
        }
    }
    layer->_clip_area = clip_saved;
}

void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    lv_label_t* label = as_label(obj);
    switch(lv_event_get_code(e)) {
        case LV_EVENT_STYLE_CHANGED:
            // A new font, spacing or animation style: measure and scroll afresh.
            refresh_text(label);
            break;
        case LV_EVENT_SIZE_CHANGED:
            refresh_shown(label);
            // The scroll range depends on the content box, so a new size needs a new end value.
            refresh_scroll(label);
            break;
        case LV_EVENT_GET_SELF_SIZE: {
            auto* p = (lv_point_t*)lv_event_get_param(e);
            const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
            lv_point_t size;
            // On entry p->x is the width on offer. LV_COORD_MAX means no limit, and modes that
            // keep lines whole ignore the width too.
            int32_t max_w = expands(label) || p->x == LV_COORD_MAX ? -1 : p->x;
            // The full text is measured, never the dotted copy, so that shortening does not change
            // the size the label asks for.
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

// Null keeps the text and only refreshes, and so does passing the label's own buffer, which lets a
// caller edit it in place.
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
    // The copy is made before the old text is freed, so text may point into the middle of it.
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
    // The first run only counts the characters. The argument list is used up by it and has to be
    // started again for the run that writes.
    int n = vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    if(n < 0) return;
    char* text = (char*)lv_malloc((size_t)n + 1);
    va_start(args, fmt);
    vsnprintf(text, (size_t)n + 1, fmt, args);
    va_end(args);
    lv_label_t* label = as_label(obj);
    // Freed only after formatting, so an argument may be the label's current text.
    free_text(label);
    label->static_txt = 0;
    label->text = text;
    refresh_text(label);
}

// Stores the pointer without a copy, so the string must stay valid for as long as the label shows
// it. Null becomes an empty string.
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
    // Stopped first so that the new mode begins at offset 0 instead of picking up the elapsed time
    // of the old scroll.
    stop_scroll(label);
    label->long_mode = (uint8_t)long_mode;
    refresh_shown(label);
    refresh_text(label);
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) {
    return (lv_label_long_mode_t)((const lv_label_t*)obj)->long_mode;
}
