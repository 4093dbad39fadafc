// Where the widget meets the GUI: which display holds a widget, and the
// default input handler.
#include "check.h"
#include "widget_i.h"

int widget_display_id(Widget* widget) {
    yora_check(widget);
    lv_display_t* display = lv_obj_get_display(&widget->base);
    yora_check(display);
    auto id = (uintptr_t)lv_display_get_user_data(display);
    yora_check(id < 2);
    return (int)id;
}

// Scrolling by key needs the GUI's input event; until the GUI header
// exists nothing is consumed here.
bool widget_scroll_input(Widget* widget, const InputEvent* event) {
    return false;
}
