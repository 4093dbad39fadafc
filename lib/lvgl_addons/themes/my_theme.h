// What the two display themes share: the record they start with, the
// first step of their apply callback and the fonts they take by name.
#pragma once
#include "font_registry.h"
#include "lvgl.h"

// Path of a font by name: /ext/apps_assets/shared/fonts/NAME.font.
#define MY_THEME_FONT_PATH(name) "/ext/apps_assets/shared/fonts/" name ".font"

// Allocates a zeroed theme record of `size` bytes (the toolkit theme first)
// for `display`, opens "font_registry" (kept in the theme's user data) and
// loads the three base fonts.
lv_theme_t* my_theme_alloc(size_t size, lv_display_t* display, lv_theme_apply_cb_t apply_cb, const char* small,
                           const char* normal, const char* large);
const lv_font_t* my_theme_load_font(lv_theme_t* theme, const char* path);

// The first step for every new object: a widget's scrollbar part gets
// `scrollbar`; then true when the object is a screen, which got `screen`
// and nothing else.
bool my_theme_apply_common(lv_obj_t* obj, const lv_style_t* scrollbar, const lv_style_t* screen);

// One row of a theme's class table: the exact class and what it gets.
template <typename Styles>
struct MyThemeRow {
    const lv_obj_class_t* class_p;
    void (*apply)(Styles& s, lv_obj_t* obj);
};

inline void my_theme_add(lv_obj_t* obj, const lv_style_t& style, lv_style_selector_t selector = 0) {
    lv_obj_add_style(obj, &style, selector);
}

// The apply callback: the common step, then the first row whose class is
// the object's exact class.
template <typename Styles, size_t N>
void my_theme_apply(Styles& styles, const MyThemeRow<Styles> (&rows)[N], lv_obj_t* obj) {
    if(my_theme_apply_common(obj, &styles.scrollbar, &styles.screen)) return;
    for(const MyThemeRow<Styles>& row : rows) {
        if(lv_obj_check_type(obj, row.class_p)) {
            row.apply(styles, obj);
            return;
        }
    }
}
