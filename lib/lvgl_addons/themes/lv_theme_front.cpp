#include "lv_theme_front.h"

#include "anim_title_card.h"
#include "dialog.h"
#include "label.h"
#include "menu.h"
#include "my_theme.h"
#include "progress_bar.h"
#include "submenu.h"
#include "title_card.h"
#include "var_item_list.h"
#include "widget.h"

namespace {

// One style per row of the front theme's table, in its order.
struct my_theme_styles_t {
    lv_style_t screen, normal, focused, disabled, transparent, transparent_all, scrollbar, menu_item, menu_icon,
        menu_icon_animated, menu_sublabel, menu_arrow, submenu, submenu_item, submenu_cursor, dialog, dialog_text,
        var_item, var_item_editor, margin_right, title_card, progress_bar, progress_bar_fill;
};

struct my_theme_t {
    lv_theme_t base;
    my_theme_styles_t styles;
};

void text(lv_style_t* s, lv_opa_t opa, lv_color_t color) {
    lv_style_set_text_opa(s, opa);
    lv_style_set_text_color(s, color);
}

void style_init(my_theme_t* theme) {
    my_theme_styles_t& s = theme->styles;
    const lv_font_t* normal = theme->base.font_normal;

    lv_style_set_bg_opa(&s.screen, LV_OPA_COVER);
    lv_style_set_bg_color(&s.screen, lv_color_black());

    text(&s.normal, LV_OPA_COVER, lv_color_hex(0x666666));
    lv_style_set_text_font(&s.normal, normal);
    text(&s.focused, LV_OPA_COVER, lv_color_white());
    lv_style_set_text_opa(&s.disabled, LV_OPA_50);
    lv_style_set_image_opa(&s.disabled, LV_OPA_50);

    lv_style_set_bg_opa(&s.transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&s.transparent, LV_OPA_TRANSP);
    lv_style_set_image_opa(&s.transparent, LV_OPA_TRANSP);
    lv_style_set_opa(&s.transparent_all, LV_OPA_TRANSP);

    lv_style_set_width(&s.scrollbar, 1);
    lv_style_set_length(&s.scrollbar, 3);
    lv_style_set_bg_opa(&s.scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&s.scrollbar, lv_color_white());
    lv_style_set_outline_opa(&s.scrollbar, LV_OPA_20);
    lv_style_set_outline_color(&s.scrollbar, lv_color_white());

    lv_style_set_margin_top(&s.menu_item, -1);
    lv_style_set_image_opa(&s.menu_icon, LV_OPA_COVER);
    lv_style_set_opa(&s.menu_icon_animated, LV_OPA_COVER);
    lv_style_set_max_width(&s.menu_sublabel, 26);
    lv_style_set_pad_hor(&s.menu_arrow, 1);
    lv_style_set_text_font(&s.menu_arrow, normal);
    lv_style_set_pad_row(&s.submenu, 1);
    lv_style_set_pad_right(&s.submenu, 2);
    lv_style_set_margin_top(&s.submenu_item, -2);
    lv_style_set_pad_hor(&s.submenu_cursor, 1);
    lv_style_set_text_font(&s.submenu_cursor, normal);

    lv_style_set_flex_flow(&s.dialog, LV_FLEX_FLOW_ROW);
    lv_style_set_flex_main_place(&s.dialog, LV_FLEX_ALIGN_SPACE_BETWEEN);
    lv_style_set_flex_cross_place(&s.dialog, LV_FLEX_ALIGN_CENTER);
    lv_style_set_flex_track_place(&s.dialog, LV_FLEX_ALIGN_CENTER);
    lv_style_set_layout(&s.dialog, LV_LAYOUT_FLEX);

    lv_style_set_pad_ver(&s.dialog_text, 0);
    lv_style_set_width(&s.dialog_text, LV_PCT(100));
    lv_style_set_text_line_space(&s.dialog_text, -2);
    lv_style_set_max_height(&s.dialog_text, LV_PCT(100));

    lv_style_set_margin_top(&s.var_item, -2);
    lv_style_set_text_line_space(&s.var_item, -2);
    lv_style_set_pad_column(&s.var_item_editor, 1);
    lv_style_set_pad_bottom(&s.var_item_editor, 1);
    lv_style_set_pad_right(&s.var_item_editor, 1);

    lv_style_set_margin_right(&s.margin_right, 2);

    lv_style_set_pad_column(&s.title_card, 2);
    lv_style_set_text_font(&s.title_card, theme->base.font_large);

    lv_style_set_bg_opa(&s.progress_bar, LV_OPA_COVER);
    lv_style_set_bg_color(&s.progress_bar, lv_color_hex(0x333333));

    lv_style_set_bg_opa(&s.progress_bar_fill, LV_OPA_COVER);
    lv_style_set_bg_color(&s.progress_bar_fill, lv_color_hex(0x104224));
    lv_style_set_bg_grad_color(&s.progress_bar_fill, lv_color_hex(0x16A34A));
    lv_style_set_bg_grad_dir(&s.progress_bar_fill, LV_GRAD_DIR_HOR);
}

using Row = MyThemeRow<my_theme_styles_t>;
constexpr lv_style_selector_t F = LV_STATE_FOCUSED;
constexpr lv_style_selector_t I = LV_PART_INDICATOR;
constexpr lv_style_selector_t E = LV_STATE_EDITED;
constexpr lv_style_selector_t D = LV_STATE_DISABLED;

// Exact classes, tried in this order.
const Row kRows[] = {
    {&lv_obj_class, [](my_theme_styles_t& s, lv_obj_t* o) { my_theme_add(o, s.normal); }},
    {&lv_bar_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.normal);
         my_theme_add(o, s.focused, I);
     }},
    {&widget_lvgl_class, [](my_theme_styles_t& s, lv_obj_t* o) { my_theme_add(o, s.normal); }},
    {&label_lvgl_class, [](my_theme_styles_t& s, lv_obj_t* o) { my_theme_add(o, s.focused); }},
    {&submenu_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         lv_obj_set_scroll_snap_y(o, LV_SCROLL_SNAP_CENTER);
         my_theme_add(o, s.normal);
         my_theme_add(o, s.submenu);
     }},
    {&submenu_item_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.submenu_item);
         my_theme_add(o, s.focused, F);
     }},
    {&submenu_cursor_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.transparent);
         my_theme_add(o, s.focused, F);
         my_theme_add(o, s.submenu_cursor);
     }},
    {&dialog_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.normal);
         my_theme_add(o, s.dialog);
     }},
    {&dialog_text_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.focused);
         my_theme_add(o, s.dialog_text);
     }},
    {&dialog_text_sub_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.normal);
         my_theme_add(o, s.dialog_text);
     }},
    {&dialog_option_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.normal);
         my_theme_add(o, s.focused, F);
     }},
    {&dialog_cursor_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.transparent);
         my_theme_add(o, s.focused, F);
         my_theme_add(o, s.submenu_cursor);
     }},
    {&menu_lvgl_class, [](my_theme_styles_t&, lv_obj_t* o) { lv_obj_set_scroll_snap_y(o, LV_SCROLL_SNAP_CENTER); }},
    {&menu_item_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.normal);
         my_theme_add(o, s.menu_item);
         my_theme_add(o, s.focused, F);
     }},
    {&menu_icon_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.menu_icon, F);
         my_theme_add(o, s.transparent);
         my_theme_add(o, s.margin_right);
         my_theme_add(o, s.margin_right, F);
     }},
    {&menu_icon_animated_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.menu_icon_animated, F);
         my_theme_add(o, s.transparent_all);
         my_theme_add(o, s.margin_right);
         my_theme_add(o, s.margin_right, F);
     }},
    {&menu_sublabel_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.menu_sublabel);
         my_theme_add(o, s.transparent);
         my_theme_add(o, s.focused, F);
     }},
    {&menu_arrow_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.menu_arrow);
         my_theme_add(o, s.transparent);
         my_theme_add(o, s.focused, F);
     }},
    {&var_item_list_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         lv_obj_set_scroll_snap_y(o, LV_SCROLL_SNAP_CENTER);
         my_theme_add(o, s.normal);
     }},
    {&var_item_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.var_item);
         my_theme_add(o, s.normal);
         my_theme_add(o, s.focused, F);
     }},
    {&var_item_editor_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.normal);
         my_theme_add(o, s.focused, E);
         my_theme_add(o, s.var_item_editor);
     }},
    {&progress_bar_lvgl_class, [](my_theme_styles_t& s, lv_obj_t* o) { my_theme_add(o, s.progress_bar); }},
    {&progress_bar_fill_lvgl_class, [](my_theme_styles_t& s, lv_obj_t* o) { my_theme_add(o, s.progress_bar_fill); }},
    {&var_item_cursor_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.transparent);
         my_theme_add(o, s.normal, E);
         my_theme_add(o, s.focused, F);
         my_theme_add(o, s.submenu_cursor);
     }},
    {&var_item_arrow_lvgl_class, [](my_theme_styles_t& s, lv_obj_t* o) { my_theme_add(o, s.normal, D); }},
    {&anim_title_card_lvgl_class, [](my_theme_styles_t& s, lv_obj_t* o) { my_theme_add(o, s.title_card); }},
};

void theme_apply_callback(lv_theme_t* th, lv_obj_t* obj) {
    my_theme_apply(reinterpret_cast<my_theme_t*>(th)->styles, kRows, obj);
}

}  // namespace

lv_theme_t* lv_theme_front_alloc(lv_display_t* display) {
    lv_theme_t* th =
        my_theme_alloc(sizeof(my_theme_t), display, theme_apply_callback, MY_THEME_FONT_PATH("mivex_regular_5"),
                       MY_THEME_FONT_PATH("mivex_regular_5"), MY_THEME_FONT_PATH("mivex_regular_7"));
    style_init(reinterpret_cast<my_theme_t*>(th));
    return th;
}
