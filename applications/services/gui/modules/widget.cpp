/*
 * Wraps LVGL objects in a Widget and adds what the other modules build on: a scrollbar that fades,
 * input passed down the object tree, and styles chosen per class and display. Classes carry their
 * own behaviour in WidgetClassData, held in the LVGL class's user_data and found by walking the
 * base classes. Events reach widget_event, which shows and draws the scrollbar before the base
 * class handles them. Most other functions check the pointer and forward to one LVGL call on the
 * embedded object.
 */
#include "widget.h"

#include "check.h"
#include "widget_i.h"

namespace {

constexpr uint32_t kScrollbarFadeDelayMs = 2000;
constexpr uint32_t kScrollbarFadeMs = 350;

void widget_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // LVGL's own scrollbar stays off for good; the one seen is drawn by scrollbar_draw once
    // is_scrollbar_enabled is set.
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
    reinterpret_cast<Widget*>(obj)->is_scrollbar_enabled = false;
}

// Called by the animation at each step. The opacity is kept as a local style of the scrollbar
// part, from which the drawing code reads it; setting it also makes LVGL redraw.
void scrollbar_opa_exec(void* var, int32_t value) {
    lv_obj_set_style_bg_opa(static_cast<lv_obj_t*>(var), (lv_opa_t)value, LV_PART_SCROLLBAR);
}

// Full at once, then fading out after a pause; a new scroll starts over.
void scrollbar_show(lv_obj_t* obj) {
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_SCROLLBAR);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, scrollbar_opa_exec);
    lv_anim_set_values(&a, LV_OPA_COVER, LV_OPA_TRANSP);
    lv_anim_set_delay(&a, kScrollbarFadeDelayMs);
    lv_anim_set_duration(&a, kScrollbarFadeMs);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    // LVGL replaces a running animation that has the same variable and callback, so repeated
    // scroll events restart the 2000 ms pause instead of piling up fades. After the last one the
    // bar is gone in 2350 ms.
    lv_anim_start(&a);
}

}  // namespace

// Also declared for classes with their own thumb drawer, which can work out a different area and
// still get the common colour, radius and fading opacity.
void widget_draw_scrollbar_thumb(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* thumb) {
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = lv_obj_get_style_bg_color(obj, LV_PART_SCROLLBAR);
    dsc.bg_opa = lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR);
    dsc.radius = lv_obj_get_style_radius(obj, LV_PART_SCROLLBAR);
    lv_draw_rect(layer, &dsc, thumb);
}

namespace {

// Sizes the thumb by the visible share of the content. With a height and track of 100 px and 50 px
// hidden on each side, total is 100, the thumb is 100 * 100 / 200 = 50 px and starts (50 * 50 +
// 99) / 100 = 25 px down the track.
bool default_thumb(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* track) {
    int32_t scroll_top = lv_obj_get_scroll_top(obj);
    int32_t total = scroll_top + lv_obj_get_scroll_bottom(obj);
    int32_t obj_h = lv_obj_get_height(obj);
    int32_t track_h = lv_area_get_height(track);
    int32_t thumb_h = obj_h * track_h / (obj_h + total);
    int32_t min_h = lv_obj_get_style_length(obj, LV_PART_SCROLLBAR);
    // Keeps the thumb visible with very long content; room is computed afterwards, so the larger
    // thumb still ends inside the track.
    if(thumb_h < min_h) thumb_h = min_h;
    lv_area_t thumb = *track;
    // With nothing to scroll the thumb stays as large as the track, and the division by total is
    // avoided.
    if(total > 0) {
        int32_t room = track_h - thumb_h;
        // Rounds up, so the thumb leaves the top as soon as the content has scrolled at all, if
        // there is room. At the full scroll it starts at room and ends exactly on the track's last
        // row.
        thumb.y1 = track->y1 + (scroll_top * room + total - 1) / total;
        thumb.y2 = thumb.y1 + thumb_h - 1;
    }
    widget_draw_scrollbar_thumb(obj, layer, &thumb);
    return true;
}

void scrollbar_draw(lv_obj_t* obj, lv_layer_t* layer) {
    // Nothing hidden above or below means no bar. Below 1 also covers the negative distances of
    // scrolling past an end.
    if(lv_obj_get_scroll_top(obj) < 1 && lv_obj_get_scroll_bottom(obj) < 1) return;
    lv_area_t track;
    track.x2 = obj->coords.x2 - lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    // LVGL areas include both edges, hence the + 1: a width of 3 with x2 at 127 gives x1 at 125.
    track.x1 = track.x2 - lv_obj_get_style_width(obj, LV_PART_SCROLLBAR) + 1;
    track.y1 = obj->coords.y1 + lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    track.y2 = obj->coords.y2 - lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR);
    // Large paddings or a zero width leave no track to draw.
    if(track.x2 < track.x1 || track.y2 < track.y1) return;

    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    // The track borrows the outline style of the scrollbar part, because the background style
    // belongs to the thumb.
    dsc.bg_color = lv_obj_get_style_outline_color(obj, LV_PART_SCROLLBAR);
    // Multiplying by the thumb's opacity makes the track fade with it: at a thumb opacity of 128
    // and an outline opacity of 255 the result is 127.
    dsc.bg_opa = (lv_opa_t)(lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR) *
                            lv_obj_get_style_outline_opa(obj, LV_PART_SCROLLBAR) / 256);
    lv_draw_rect(layer, &dsc, &track);

    // The class nearest to the object with a thumb drawer wins. If that drawer returns false, the
    // default thumb is drawn and the bases are not asked.
    for(const lv_obj_class_t* c = obj->class_p; c && c != &lv_obj_class; c = c->base_class) {
        const WidgetClassData* data = widget_class_data(c);
        if(data && data->draw_scrollbar_thumb) {
            if(!data->draw_scrollbar_thumb(obj, layer, &track)) default_thumb(obj, layer, &track);
            return;
        }
    }
    default_thumb(obj, layer, &track);
}

void widget_event(const lv_obj_class_t*, lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    Widget* widget = reinterpret_cast<Widget*>(obj);
    lv_event_code_t code = lv_event_get_code(e);
    if(widget->is_scrollbar_enabled) {
        if(code == LV_EVENT_SCROLL_BEGIN || code == LV_EVENT_SCROLL) scrollbar_show(obj);
        // Drawn in the post phase, after the children, so the bar lies over the content.
        if(code == LV_EVENT_DRAW_POST) scrollbar_draw(obj, lv_event_get_layer(e));
    }
    // Last, because the base handler may end with the object deleted and its result is not checked
    // here.
    lv_obj_event_base(&widget_lvgl_class, e);
}

// True for classes derived from the widget too. It guards the cast to Widget*, as children can
// also be plain labels or other LVGL objects.
bool is_widget(const lv_obj_t* obj) {
    return lv_obj_has_class(obj, &widget_lvgl_class);
}

}  // namespace

constinit const lv_obj_class_t widget_lvgl_class = widget_class_make({
    .base = &lv_obj_class,
    .name = "widget",
    .width = LV_PCT(100),
    .height = LV_PCT(100),
    .instance_size = sizeof(Widget),
    .constructor = widget_constructor,
    .event = widget_event,
});

// The walk only proves that class_p descends from the widget. The data returned is class_p's own
// and may be null; callers that want inherited data walk the bases themselves, as scrollbar_draw
// and widget_style do.
const WidgetClassData* widget_class_data(const lv_obj_class_t* class_p) {
    // Only classes built on the widget carry WidgetClassData.
    for(const lv_obj_class_t* c = class_p; c; c = c->base_class)
        if(c == &widget_lvgl_class) return static_cast<const WidgetClassData*>(class_p->user_data);
    return nullptr;
}

// LVGL makes objects in two steps: the first allocates, the second runs the constructors from the
// base class down. The parent owns the result and deletes it along with itself.
lv_obj_t* widget_create(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    yora_check(class_p);
    yora_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void widget_set_flex_spacing(lv_obj_t* obj, int32_t px) {
    // A column spaces its children by the row gap, a row by the column gap; set the flow first,
    // since the choice is made only at this call.
    if(lv_obj_get_style_flex_flow(obj, 0) & _LV_FLEX_COLUMN)
        lv_obj_set_style_pad_row(obj, px, 0);
    else
        lv_obj_set_style_pad_column(obj, px, 0);
}

// Without theme styles the label inherits its font and text colour from the parent.
lv_obj_t* widget_plain_label(lv_obj_t* parent) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_remove_style_all(label);
    return label;
}

Widget* widget_alloc(Widget* parent) {
    return reinterpret_cast<Widget*>(widget_create(&widget_lvgl_class, &parent->base));
}

// Also deletes all children, so pointers to them must not be used afterwards.
void widget_free(Widget* widget) {
    yora_check(widget);
    lv_obj_delete(&widget->base);
}

void widget_set_width(Widget* widget, int32_t width) {
    yora_check(widget);
    lv_obj_set_width(&widget->base, width);
}

void widget_set_height(Widget* widget, int32_t height) {
    yora_check(widget);
    lv_obj_set_height(&widget->base, height);
}

void widget_set_size(Widget* widget, int32_t width, int32_t height) {
    yora_check(widget);
    lv_obj_set_size(&widget->base, width, height);
}

void widget_set_size_content(Widget* widget) {
    widget_set_size(widget, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
}

void widget_set_width_content(Widget* widget) {
    widget_set_width(widget, LV_SIZE_CONTENT);
}

void widget_set_height_content(Widget* widget) {
    widget_set_height(widget, LV_SIZE_CONTENT);
}

// Gives the size from the last layout pass; a size set just before shows only once the layout has
// been updated.
int32_t widget_get_width(Widget* widget) {
    yora_check(widget);
    return lv_obj_get_width(&widget->base);
}

int32_t widget_get_height(Widget* widget) {
    yora_check(widget);
    return lv_obj_get_height(&widget->base);
}

// The 0 here and in the other style setters selects the main part in its default state.
void widget_set_max_width(Widget* widget, int32_t width) {
    yora_check(widget);
    lv_obj_set_style_max_width(&widget->base, width, 0);
}

void widget_set_max_height(Widget* widget, int32_t height) {
    yora_check(widget);
    lv_obj_set_style_max_height(&widget->base, height, 0);
}

void widget_set_max_size(Widget* widget, int32_t width, int32_t height) {
    widget_set_max_width(widget, width);
    widget_set_max_height(widget, height);
}

// Reads the style in effect, so a limit that comes from a theme is returned as well.
int32_t widget_get_max_width(Widget* widget) {
    yora_check(widget);
    return lv_obj_get_style_max_width(&widget->base, 0);
}

int32_t widget_get_max_height(Widget* widget) {
    yora_check(widget);
    return lv_obj_get_style_max_height(&widget->base, 0);
}

void widget_set_pos(Widget* widget, int32_t x, int32_t y) {
    yora_check(widget);
    lv_obj_set_pos(&widget->base, x, y);
}

void widget_set_pos_x(Widget* widget, int32_t x) {
    yora_check(widget);
    lv_obj_set_x(&widget->base, x);
}

void widget_set_pos_y(Widget* widget, int32_t y) {
    yora_check(widget);
    lv_obj_set_y(&widget->base, y);
}

void widget_set_align(Widget* widget, Align align) {
    yora_check(widget);
    // The value is cast straight to LVGL's enum, so the range is checked first; as unsigned, a
    // negative value fails too.
    yora_check((uint32_t)align <= AlignCenter);
    lv_obj_set_align(&widget->base, (lv_align_t)align);
}

void widget_set_ignore_layout(Widget* widget, bool ignore) {
    yora_check(widget);
    lv_obj_update_flag(&widget->base, LV_OBJ_FLAG_IGNORE_LAYOUT, ignore);
}

bool widget_does_ignore_layout(Widget* widget) {
    yora_check(widget);
    return lv_obj_has_flag(&widget->base, LV_OBJ_FLAG_IGNORE_LAYOUT);
}

// Hiding also cuts off input: widget_input returns early for a hidden widget and so does not reach
// its children.
void widget_set_visible(Widget* widget, bool visible) {
    yora_check(widget);
    lv_obj_update_flag(&widget->base, LV_OBJ_FLAG_HIDDEN, !visible);
}

// Looks at this widget's own flag only; it can be true while a parent is hidden.
bool widget_is_visible(Widget* widget) {
    yora_check(widget);
    return !lv_obj_has_flag(&widget->base, LV_OBJ_FLAG_HIDDEN);
}

void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    yora_check(widget);
    lv_obj_set_style_pad_left(&widget->base, left, 0);
    lv_obj_set_style_pad_right(&widget->base, right, 0);
    lv_obj_set_style_pad_top(&widget->base, top, 0);
    lv_obj_set_style_pad_bottom(&widget->base, bottom, 0);
}

void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    yora_check(widget);
    lv_obj_set_style_margin_left(&widget->base, left, 0);
    lv_obj_set_style_margin_right(&widget->base, right, 0);
    lv_obj_set_style_margin_top(&widget->base, top, 0);
    lv_obj_set_style_margin_bottom(&widget->base, bottom, 0);
}

// Makes the widget its parent's last child, so it is drawn on top and is also the last to hear
// input in widget_input.
void widget_move_to_foreground(Widget* widget) {
    yora_check(widget);
    lv_obj_move_foreground(&widget->base);
}

void widget_move_to_background(Widget* widget) {
    yora_check(widget);
    lv_obj_move_background(&widget->base);
}

void widget_set_scrollbar_enabled(Widget* widget, bool enabled) {
    yora_check(widget);
    widget->is_scrollbar_enabled = enabled;
    // The flag is a plain field that LVGL knows nothing of, so the redraw must be asked for.
    lv_obj_invalidate(&widget->base);
}

void widget_set_background_color(Widget* widget, Color color) {
    yora_check(widget);
    lv_obj_set_style_bg_color(&widget->base, lv_color_make(color.r, color.g, color.b), 0);
    // LVGL colours have no alpha, so it goes into the separate background opacity.
    lv_obj_set_style_bg_opa(&widget->base, color.a, 0);
}

// Applies to the whole widget and its children, unlike the alpha of the background colour.
void widget_set_opacity(Widget* widget, uint8_t opacity) {
    yora_check(widget);
    lv_obj_set_style_opa(&widget->base, opacity, 0);
}

void widget_set_blend_mode(Widget* widget, lv_blend_mode_t mode) {
    yora_check(widget);
    lv_obj_set_style_blend_mode(&widget->base, mode, 0);
}

lv_blend_mode_t widget_get_blend_mode(Widget* widget) {
    yora_check(widget);
    return lv_obj_get_style_blend_mode(&widget->base, 0);
}

// Held in the LVGL object's user data as a bare pointer; freeing the widget does not free it.
void widget_set_context(Widget* widget, void* context) {
    yora_check(widget);
    lv_obj_set_user_data(&widget->base, context);
}

void* widget_get_context(Widget* widget) {
    yora_check(widget);
    return lv_obj_get_user_data(&widget->base);
}

// Returns true once the event is consumed. A class with an input callback decides alone and its
// children are not asked from here; without one the event goes to the children. What nobody
// consumes may still scroll the widget, and as children run this same function, the innermost gets
// to scroll first.
bool widget_input(Widget* widget, const InputEvent* event) {
    yora_check(widget);
    yora_check(event);
    lv_obj_t* obj = &widget->base;
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;

    // Only the class's own callback counts, not one of its bases.
    const WidgetClassData* own = static_cast<const WidgetClassData*>(obj->class_p->user_data);
    if(own && own->input_callback) {
        if(own->input_callback(widget, event)) return true;
    } else {
        bool consumed = false;
        // Every child hears it, even after one has consumed it.
        for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
            lv_obj_t* child = lv_obj_get_child(obj, (int32_t)i);
            if(is_widget(child) && widget_input(reinterpret_cast<Widget*>(child), event)) consumed = true;
        }
        if(consumed) return true;
    }
    return widget_scroll_input(widget, event);
}

// Runs the nearest style callback for the widget's display. A null class_p starts at the object's
// own class; otherwise the search starts at the base of class_p, so a callback can pass the class
// it was given and have the next style down the chain applied as well. A class with an empty slot,
// such as the submenu's, is passed over.
void widget_style(const lv_obj_class_t* class_p, Widget* widget) {
    yora_check(widget);
    const lv_obj_class_t* start = class_p ? class_p->base_class : widget->base.class_p;
    int display = widget_display_id(widget);
    for(const lv_obj_class_t* c = start; c && c != &lv_obj_class; c = c->base_class) {
        const WidgetClassData* data = widget_class_data(c);
        if(data && data->style_callbacks[display]) {
            // Hands over c, the class where the callback was found, not the object's own class;
            // continuing from the latter could find the same callback again.
            data->style_callbacks[display](c, widget);
            return;
        }
    }
}
