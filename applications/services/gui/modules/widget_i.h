// What the view modules share with the widget and nobody else.
#pragma once
#include "widget.h"

// The class data of a class built on the widget; null for other classes.
const WidgetClassData* widget_class_data(const lv_obj_class_t* class_p);
// Creates and initialises an object of `class_p` on `parent` (both non-null).
lv_obj_t* widget_create(const lv_obj_class_t* class_p, lv_obj_t* parent);
// 0 front, 1 back: the user data of the display holding the object.
int widget_display_id(Widget* widget);
// Draws a scrollbar thumb in the object's scrollbar-part colour, opacity and radius.
void widget_draw_scrollbar_thumb(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* thumb);
// The default handler for an event nothing consumed.
bool widget_scroll_input(Widget* widget, const InputEvent* event);

// A module class: the parts that differ from one module to the next.
struct WidgetClassSpec {
    const lv_obj_class_t* base;
    const char* name;
    int32_t width;
    int32_t height;
    uint32_t instance_size;
    void (*constructor)(const lv_obj_class_t*, lv_obj_t*) = nullptr;
    void (*destructor)(const lv_obj_class_t*, lv_obj_t*) = nullptr;
    void (*event)(const lv_obj_class_t*, lv_event_t*) = nullptr;
    const WidgetClassData* data = nullptr;
    bool theme_inheritable = false;
};

constexpr lv_obj_class_t widget_class_make(const WidgetClassSpec& s) {
    return lv_obj_class_t{
        .base_class = s.base,
        .constructor_cb = s.constructor,
        .destructor_cb = s.destructor,
        .event_cb = s.event,
        .user_data = const_cast<WidgetClassData*>(s.data),
        .name = s.name,
        .width_def = s.width,
        .height_def = s.height,
        .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
        .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
        .instance_size = s.instance_size,
        .theme_inheritable =
            s.theme_inheritable ? LV_OBJ_CLASS_THEME_INHERITABLE_TRUE : LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    };
}

// A class of toolkit labels a theme styles by name, sized to content.
constexpr lv_obj_class_t widget_label_class_make(const char* name) {
    return widget_class_make({
        .base = &lv_label_class,
        .name = name,
        .width = LV_SIZE_CONTENT,
        .height = LV_SIZE_CONTENT,
        .instance_size = sizeof(lv_label_t),
    });
}

// A toolkit label inside a view with the view's looks, inherited: the
// theme would style it as a plain object.
lv_obj_t* widget_plain_label(lv_obj_t* parent);

// The gap between a flex container's children: the row gap in a column
// flow, the column gap otherwise.
void widget_set_flex_spacing(lv_obj_t* obj, int32_t px);
