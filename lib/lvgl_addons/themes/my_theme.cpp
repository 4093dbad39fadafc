#include "my_theme.h"

#include <stdlib.h>

#include "check.h"
#include "record.h"
#include "widget.h"

const lv_font_t* my_theme_load_font(lv_theme_t* theme, const char* path) {
    return font_registry_load_font(static_cast<FontRegistry*>(theme->user_data), path);
}

lv_theme_t* my_theme_alloc(size_t size, lv_display_t* display, lv_theme_apply_cb_t apply_cb, const char* small,
                           const char* normal, const char* large) {
    yora_check(display);
    auto* theme = static_cast<lv_theme_t*>(calloc(1, size));
    // Held for good: a theme is never freed.
    theme->user_data = yora_record_open(RECORD_FONT_REGISTRY);
    theme->disp = display;
    theme->font_small = my_theme_load_font(theme, small);
    theme->font_normal = my_theme_load_font(theme, normal);
    theme->font_large = my_theme_load_font(theme, large);
    theme->apply_cb = apply_cb;
    return theme;
}

bool my_theme_apply_common(lv_obj_t* obj, const lv_style_t* scrollbar, const lv_style_t* screen) {
    if(lv_obj_has_class(obj, &widget_lvgl_class)) lv_obj_add_style(obj, scrollbar, LV_PART_SCROLLBAR);
    if(lv_obj_get_parent(obj)) return false;
    lv_obj_add_style(obj, screen, 0);
    return true;
}
