// The widget: the base class of every view module. It adds per-display
// styling hooks, input routing through the view tree and a private
// scrollbar drawn over the object (the toolkit's own scrollbar stays off).
// All calls run under the GUI lock or from toolkit callbacks; a null
// widget is a fatal check.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "input.h"
#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Widget {
    lv_obj_t base;
    bool is_scrollbar_enabled;
} Widget;

// True when the event was consumed.
typedef bool (*WidgetInputCallback)(Widget* widget, const InputEvent* event);
typedef void (*WidgetStyleCallback)(const lv_obj_class_t* class_p, Widget* widget);
// True when it drew the thumb; false lets the default thumb be drawn.
typedef bool (*WidgetDrawScrollbarThumb)(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* track);

// The user data of a module's class. Any member may be null.
typedef struct {
    WidgetInputCallback input_callback;
    WidgetStyleCallback style_callbacks[2];  // by GuiDisplayId: front, back
    WidgetDrawScrollbarThumb draw_scrollbar_thumb;
} WidgetClassData;

// The toolkit's inner alignments, same numbers.
typedef enum {
    AlignDefault = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignBottomLeft = 4,
    AlignBottomMid = 5,
    AlignBottomRight = 6,
    AlignLeftMid = 7,
    AlignRightMid = 8,
    AlignCenter = 9,
    AlignMax = 10,
} Align;

// 0xAARRGGBB.
typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;
} Color;

extern const lv_obj_class_t widget_lvgl_class;

// A plain container on `parent` (non-null), 100 % x 100 % of it.
Widget* widget_alloc(Widget* parent);
// Deletes the object and its children.
void widget_free(Widget* widget);

void widget_set_width(Widget* widget, int32_t width);
void widget_set_height(Widget* widget, int32_t height);
void widget_set_size(Widget* widget, int32_t width, int32_t height);
void widget_set_size_content(Widget* widget);
void widget_set_width_content(Widget* widget);
void widget_set_height_content(Widget* widget);
int32_t widget_get_width(Widget* widget);
int32_t widget_get_height(Widget* widget);
void widget_set_max_width(Widget* widget, int32_t width);
void widget_set_max_height(Widget* widget, int32_t height);
void widget_set_max_size(Widget* widget, int32_t width, int32_t height);
int32_t widget_get_max_width(Widget* widget);
int32_t widget_get_max_height(Widget* widget);
void widget_set_pos(Widget* widget, int32_t x, int32_t y);
void widget_set_pos_x(Widget* widget, int32_t x);
void widget_set_pos_y(Widget* widget, int32_t y);
// Alignment inside the parent; above AlignCenter is a fatal check.
void widget_set_align(Widget* widget, Align align);
// The parent's flex flow skips a widget that ignores layout.
void widget_set_ignore_layout(Widget* widget, bool ignore);
bool widget_does_ignore_layout(Widget* widget);
void widget_set_visible(Widget* widget, bool visible);
bool widget_is_visible(Widget* widget);
// Local styles of the main part, in this argument order.
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_move_to_foreground(Widget* widget);
void widget_move_to_background(Widget* widget);
void widget_set_scrollbar_enabled(Widget* widget, bool enabled);
void widget_set_background_color(Widget* widget, Color color);
void widget_set_opacity(Widget* widget, uint8_t opacity);
void widget_set_blend_mode(Widget* widget, lv_blend_mode_t mode);
lv_blend_mode_t widget_get_blend_mode(Widget* widget);
void widget_set_context(Widget* widget, void* context);
void* widget_get_context(Widget* widget);

// Routes an input event: a hidden widget consumes nothing; the widget's own
// class's input callback decides when there is one; otherwise every widget
// child is offered it; unconsumed, Up/Down short presses scroll a widget
// whose scrollbar is enabled. True when consumed.
bool widget_input(Widget* widget, const InputEvent* event);
// Runs the first style callback for the widget's display found from the
// widget's class (or from the base of `class_p` when given) towards the
// plain object.
void widget_style(const lv_obj_class_t* class_p, Widget* widget);

#ifdef __cplusplus
}
#endif
