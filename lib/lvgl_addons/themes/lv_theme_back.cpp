#include "lv_theme_back.h"

#include "dialog.h"
#include "label.h"
#include "menu.h"
#include "my_theme.h"
#include "progress_bar.h"
#include "qr_code.h"
#include "submenu.h"
#include "title_card.h"
#include "var_item_list.h"
#include "widget.h"

namespace {

// One style per row of the back theme's table, in its order.
struct my_theme_styles_t {
    lv_style_t screen, normal, focused, disabled, inverted, transparent, scrollbar, menu, menu_item, menu_icon,
        menu_arrow, submenu_item, var_item, submenu_cursor, var_item_editor, dialog, dialog_text_main, dialog_text_sub,
        dialog_option, dialog_cursor, title_card_label, title_card_container, qr_code_card, progress_bar,
        progress_bar_fill;
};

struct my_theme_t {
    lv_theme_t base;
    my_theme_styles_t styles;
};

constexpr lv_color_t kGrey = {0xAA, 0xAA, 0xAA};
constexpr lv_color_t kDark = {0x44, 0x44, 0x44};

void text(lv_style_t* s, lv_color_t color) {
    lv_style_set_text_opa(s, LV_OPA_COVER);
    lv_style_set_text_color(s, color);
}

void item(lv_style_t* s) {
    lv_style_set_pad_hor(s, 3);
    lv_style_set_pad_top(s, 2);
    lv_style_set_pad_bottom(s, 1);
    lv_style_set_pad_column(s, 3);
    lv_style_set_radius(s, 4);
}

void style_init(my_theme_t* theme) {
    my_theme_styles_t& s = theme->styles;
    const lv_font_t* normal = theme->base.font_normal;
    const lv_font_t* regular_7 = my_theme_load_font(&theme->base, MY_THEME_FONT_PATH("mivex_regular_7"));

    lv_style_set_bg_opa(&s.screen, LV_OPA_COVER);
    lv_style_set_bg_color(&s.screen, lv_color_black());

    text(&s.normal, kGrey);
    lv_style_set_text_font(&s.normal, normal);
    text(&s.focused, lv_color_white());
    text(&s.disabled, kDark);

    lv_style_set_bg_opa(&s.inverted, LV_OPA_COVER);
    text(&s.inverted, lv_color_black());
    lv_style_set_bg_color(&s.inverted, lv_color_white());
    lv_style_set_image_recolor(&s.inverted, lv_color_black());

    lv_style_set_bg_opa(&s.transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&s.transparent, LV_OPA_TRANSP);

    lv_style_set_width(&s.scrollbar, 1);
    lv_style_set_pad_right(&s.scrollbar, 1);
    lv_style_set_length(&s.scrollbar, 5);
    lv_style_set_bg_opa(&s.scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&s.scrollbar, lv_color_white());
    lv_style_set_outline_opa(&s.scrollbar, LV_OPA_COVER);
    lv_style_set_outline_color(&s.scrollbar, kDark);

    lv_style_set_pad_left(&s.menu, 2);
    lv_style_set_pad_top(&s.menu, 2);
    lv_style_set_pad_row(&s.menu, 2);
    lv_style_set_pad_right(&s.menu, 6);

    lv_style_set_pad_hor(&s.menu_item, 3);
    lv_style_set_pad_top(&s.menu_item, 2);
    lv_style_set_pad_bottom(&s.menu_item, 1);
    lv_style_set_radius(&s.menu_item, 4);
    lv_style_set_flex_cross_place(&s.menu_item, LV_FLEX_ALIGN_CENTER);

    lv_style_set_margin_right(&s.menu_icon, 6);
    lv_style_set_image_recolor(&s.menu_icon, kGrey);
    lv_style_set_image_recolor_opa(&s.menu_icon, LV_OPA_COVER);

    lv_style_set_pad_left(&s.menu_arrow, 1);
    lv_style_set_text_font(&s.menu_arrow, normal);

    item(&s.submenu_item);
    item(&s.var_item);

    lv_style_set_width(&s.submenu_cursor, 0);
    lv_style_set_margin_right(&s.submenu_cursor, -3);

    lv_style_set_pad_column(&s.var_item_editor, 2);
    lv_style_set_margin_hor(&s.var_item_editor, -3);
    lv_style_set_margin_top(&s.var_item_editor, -2);
    lv_style_set_margin_bottom(&s.var_item_editor, -1);

    lv_style_set_layout(&s.dialog, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&s.dialog, LV_FLEX_FLOW_COLUMN);
    lv_style_set_flex_main_place(&s.dialog, LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(&s.dialog, LV_FLEX_ALIGN_START);
    lv_style_set_flex_track_place(&s.dialog, LV_FLEX_ALIGN_START);
    lv_style_set_pad_left(&s.dialog, 2);
    lv_style_set_pad_top(&s.dialog, 2);
    lv_style_set_pad_row(&s.dialog, 2);
    lv_style_set_pad_right(&s.dialog, 2);

    lv_style_set_flex_grow(&s.dialog_text_main, 1);
    lv_style_set_text_font(&s.dialog_text_main, regular_7);
    lv_style_set_margin_bottom(&s.dialog_text_main, 2);

    lv_style_set_flex_grow(&s.dialog_text_sub, 0);
    lv_style_set_max_width(&s.dialog_text_sub, LV_PCT(60));
    lv_style_set_text_font(&s.dialog_text_sub, regular_7);

    lv_style_set_width(&s.dialog_option, LV_PCT(100));

    lv_style_set_width(&s.dialog_cursor, LV_SIZE_CONTENT);
    lv_style_set_margin_right(&s.dialog_cursor, 0);
    lv_style_set_pad_left(&s.dialog_cursor, 3);

    lv_style_set_text_color(&s.title_card_label, lv_color_white());
    lv_style_set_text_font(&s.title_card_label,
                           my_theme_load_font(&theme->base, MY_THEME_FONT_PATH("mivex_regular_14")));

    lv_style_set_layout(&s.title_card_container, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&s.title_card_container, LV_FLEX_FLOW_ROW);
    lv_style_set_flex_cross_place(&s.title_card_container, LV_FLEX_ALIGN_CENTER);
    lv_style_set_pad_column(&s.title_card_container, 6);

    lv_style_set_radius(&s.qr_code_card, 4);
    lv_style_set_pad_all(&s.qr_code_card, 4);
    lv_style_set_bg_opa(&s.qr_code_card, LV_OPA_COVER);
    lv_style_set_bg_color(&s.qr_code_card, lv_color_white());

    lv_style_set_bg_opa(&s.progress_bar, LV_OPA_20);
    lv_style_set_radius(&s.progress_bar, 3);

    lv_style_set_bg_opa(&s.progress_bar_fill, LV_OPA_COVER);
    lv_style_set_bg_color(&s.progress_bar_fill, lv_color_white());
    lv_style_set_radius(&s.progress_bar_fill, 3);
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
    {&dialog_lvgl_class, [](my_theme_styles_t& s, lv_obj_t* o) { my_theme_add(o, s.dialog); }},
    {&dialog_text_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.normal);
         my_theme_add(o, s.focused);
         my_theme_add(o, s.dialog_text_main);
     }},
    {&dialog_text_sub_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.normal);
         my_theme_add(o, s.dialog_text_sub);
     }},
    {&dialog_option_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.normal);
         my_theme_add(o, s.inverted, F);
         my_theme_add(o, s.submenu_item);
         my_theme_add(o, s.dialog_option);
     }},
    {&dialog_cursor_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.submenu_cursor);
         my_theme_add(o, s.inverted, F);
         my_theme_add(o, s.dialog_cursor, F);
     }},
    {&menu_lvgl_class, [](my_theme_styles_t& s, lv_obj_t* o) { my_theme_add(o, s.menu); }},
    {&menu_item_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.normal);
         my_theme_add(o, s.inverted, F);
         my_theme_add(o, s.menu_item);
     }},
    {&menu_icon_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.menu_icon);
         my_theme_add(o, s.inverted, F);
     }},
    {&menu_sublabel_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.transparent);
         my_theme_add(o, s.inverted, F);
     }},
    {&menu_arrow_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.menu_arrow);
         my_theme_add(o, s.transparent);
         my_theme_add(o, s.inverted, F);
     }},
    {&submenu_lvgl_class, [](my_theme_styles_t& s, lv_obj_t* o) { my_theme_add(o, s.menu); }},
    {&submenu_item_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.normal);
         my_theme_add(o, s.inverted, F);
         my_theme_add(o, s.submenu_item);
     }},
    {&submenu_cursor_lvgl_class, [](my_theme_styles_t& s, lv_obj_t* o) { my_theme_add(o, s.submenu_cursor); }},
    {&var_item_list_lvgl_class, [](my_theme_styles_t& s, lv_obj_t* o) { my_theme_add(o, s.menu); }},
    {&var_item_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.normal);
         my_theme_add(o, s.inverted, F);
         my_theme_add(o, s.var_item);
     }},
    {&var_item_editor_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.var_item);
         my_theme_add(o, s.var_item_editor);
         my_theme_add(o, s.inverted, E);
     }},
    {&var_item_cursor_lvgl_class, [](my_theme_styles_t& s, lv_obj_t* o) { my_theme_add(o, s.submenu_cursor); }},
    {&var_item_arrow_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) {
         my_theme_add(o, s.normal, D);
         my_theme_add(o, s.menu_arrow);
         my_theme_add(o, s.menu_arrow, D);
     }},
    {&progress_bar_lvgl_class, [](my_theme_styles_t& s, lv_obj_t* o) { my_theme_add(o, s.progress_bar); }},
    {&progress_bar_fill_lvgl_class, [](my_theme_styles_t& s, lv_obj_t* o) { my_theme_add(o, s.progress_bar_fill); }},
    {&qr_code_card_lvgl_class, [](my_theme_styles_t& s, lv_obj_t* o) { my_theme_add(o, s.qr_code_card); }},
    {&title_card_label_lvgl_class, [](my_theme_styles_t& s, lv_obj_t* o) { my_theme_add(o, s.title_card_label); }},
    {&title_card_container_lvgl_class,
     [](my_theme_styles_t& s, lv_obj_t* o) { my_theme_add(o, s.title_card_container); }},
};

void theme_apply_callback(lv_theme_t* th, lv_obj_t* obj) {
    my_theme_apply(reinterpret_cast<my_theme_t*>(th)->styles, kRows, obj);
}

}  // namespace

lv_theme_t* lv_theme_back_alloc(lv_display_t* display) {
    lv_theme_t* th =
        my_theme_alloc(sizeof(my_theme_t), display, theme_apply_callback, MY_THEME_FONT_PATH("mivex_regular_5"),
                       MY_THEME_FONT_PATH("mivex_regular_9"), MY_THEME_FONT_PATH("mivex_bold_10"));
    style_init(reinterpret_cast<my_theme_t*>(th));
    return th;
}
