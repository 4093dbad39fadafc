// Where the widget meets the GUI: which display holds a widget, and the
// default input handler.
#include "gui.h"
#include "check.h"
#include "widget_i.h"

int widget_display_id(Widget* widget) {
    return (int)gui_get_display_id(widget);
}

// Up shows what lies above (the content moves down), by an eighth of the
// display's height, bounded by the content.
bool widget_scroll_input(Widget* widget, const InputEvent* event) {
    if(!widget->is_scrollbar_enabled || event->type != InputTypeShort) return false;
    if(event->key != InputKeyUp && event->key != InputKeyDown) return false;
    lv_obj_t* obj = &widget->base;
    int32_t step = lv_display_get_vertical_resolution(lv_obj_get_display(obj)) / 8;
    lv_obj_scroll_by_bounded(obj, 0, event->key == InputKeyUp ? step : -step, LV_ANIM_OFF);
    return true;
}
