/*
 * Lays out an icon, a pair of labels and a list of options, and turns short key presses into focus
 * moves and a callback. The LVGL group made in the constructor holds the focus: dialog_set_options
 * fills it, dialog_input_callback and dialog_select_option move it, and the focus events it sends
 * reach each option, which passes the state on to its arrow and label. Options are rebuilt on
 * every dialog_set_options call, so selection and colours have to be set after it.
 */
#include "dialog.h"

#include <initializer_list>

#include "check.h"
#include "widget_i.h"

namespace {

Dialog* as_dialog(lv_obj_t* obj) {
    return reinterpret_cast<Dialog*>(obj);
}

lv_obj_t* make(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

lv_obj_t* container(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
    return obj;
}

void dialog_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Dialog* d = as_dialog(obj);
    // The theme ran before this: its flow says which display this is.
    bool column = (lv_obj_get_style_flex_flow(obj, 0) & _LV_FLEX_COLUMN) != 0;
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
    d->icon = lv_image_create(obj);
    lv_obj_add_flag(d->icon, LV_OBJ_FLAG_HIDDEN);
    d->text_cont = container(obj);
    d->text_main = make(&dialog_text_lvgl_class, d->text_cont);
    d->text_sub = make(&dialog_text_sub_lvgl_class, d->text_cont);
    lv_obj_add_flag(d->text_sub, LV_OBJ_FLAG_HIDDEN);
    for(lv_obj_t* text : {d->text_main, d->text_sub}) {
        lv_label_set_long_mode(text, LV_LABEL_LONG_DOT);
        lv_label_set_text(text, "");
    }
    const lv_font_t* sub_font = lv_obj_get_style_text_font(d->text_sub, 0);
    // Dots need a bounded height: one font line keeps a long sub text from wrapping onto a second.
    if(sub_font) lv_obj_set_style_max_height(d->text_sub, sub_font->line_height, 0);
    d->options_cont = container(obj);
    lv_obj_set_flex_flow(d->options_cont, LV_FLEX_FLOW_COLUMN);
    if(column) {
        lv_obj_set_flex_flow(d->text_cont, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(d->text_cont, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
        lv_obj_set_size(d->text_cont, LV_PCT(100), LV_SIZE_CONTENT);
        lv_obj_set_width(d->options_cont, LV_PCT(100));
        lv_obj_set_height(d->options_cont, LV_SIZE_CONTENT);
    } else {
        lv_obj_set_style_margin_right(d->icon, 2, 0);
        lv_obj_set_flex_flow(d->text_cont, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_flex_align(d->text_cont, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
        lv_obj_set_size(d->text_cont, LV_PCT(100), LV_PCT(100));
        // In the row layout, growing gives the texts the width left over by the icon and options,
        // in place of the 100 % set above.
        lv_obj_set_flex_grow(d->text_cont, 1);
        lv_obj_set_size(d->options_cont, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_style_pad_row(d->options_cont, -2, 0);
    }
    d->options_group = lv_group_create();
    // Without wrapping, focus stays put when a key would move it past either end.
    lv_group_set_wrap(d->options_group, false);
}

void dialog_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // The group is not part of the object tree, so LVGL would not free it along with the dialog.
    lv_group_delete(as_dialog(obj)->options_group);
}

void dialog_option_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    DialogOption* option = reinterpret_cast<DialogOption*>(obj);
    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    option->arrow = make(&dialog_cursor_lvgl_class, obj);
    lv_label_set_text_static(option->arrow, "\xE2\x96\xB6");  // ▶
    option->label = widget_plain_label(obj);
    lv_label_set_long_mode(option->label, LV_LABEL_LONG_SCROLL_CIRCULAR);
}

void dialog_option_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base handler comes first, as it sets the option's own focused state; a result other than
    // OK means the object may be gone and must not be touched.
    if(lv_obj_event_base(&dialog_option_lvgl_class, e) != LV_RESULT_OK) return;
    DialogOption* option = reinterpret_cast<DialogOption*>(lv_event_get_current_target_obj(e));
    lv_event_code_t code = lv_event_get_code(e);
    if(code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) return;
    bool focused = code == LV_EVENT_FOCUSED;
    // LVGL does not hand a parent's state down to its children, so styles for a focused arrow or
    // label take effect only through this copy.
    lv_obj_set_state(option->arrow, LV_STATE_FOCUSED, focused);
    lv_obj_set_state(option->label, LV_STATE_FOCUSED, focused);
}

const WidgetClassData dialog_data = {dialog_input_callback, {nullptr, nullptr}, nullptr};

}  // namespace

constinit const lv_obj_class_t dialog_lvgl_class = widget_class_make({
    .base = &widget_lvgl_class,
    .name = "widget-dialog",
    .width = LV_PCT(100),
    .height = LV_PCT(100),
    .instance_size = sizeof(Dialog),
    .constructor = dialog_constructor,
    .destructor = dialog_destructor,
    .data = &dialog_data,
});
constinit const lv_obj_class_t dialog_text_lvgl_class = widget_label_class_make("dialog-text");
constinit const lv_obj_class_t dialog_text_sub_lvgl_class = widget_label_class_make("dialog-text-sub");
constinit const lv_obj_class_t dialog_cursor_lvgl_class = widget_label_class_make("dialog-cursor");
constinit const lv_obj_class_t dialog_option_lvgl_class = widget_class_make({
    .base = &lv_obj_class,
    .name = "dialog-option",
    .width = LV_SIZE_CONTENT,
    .height = LV_SIZE_CONTENT,
    .instance_size = sizeof(DialogOption),
    .constructor = dialog_option_constructor,
    .event = dialog_option_event,
});

bool dialog_input_callback(Widget* widget, const InputEvent* event) {
    yora_check(widget);
    yora_check(event);
    Dialog* d = reinterpret_cast<Dialog*>(widget);
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
        case InputKeyUp:
            lv_group_focus_next(d->options_group);
            return true;
        case InputKeyDown:
            lv_group_focus_prev(d->options_group);
            return true;
        case InputKeyOk:
        case InputKeyStart: {
            // The cast holds because only options join this group and obj is their first member.
            // With no options nothing is focused and the check below fails, so options must be set
            // before Ok or Start arrives.
            auto* option = reinterpret_cast<DialogOption*>(lv_group_get_focused(d->options_group));
            yora_check(option);
            if(d->callback) d->callback(option->index, d->context);
            return true;
        }
        default:
            return false;
    }
}

Dialog* dialog_alloc(Widget* parent) {
    yora_check(parent);
    return as_dialog(widget_create(&dialog_lvgl_class, &parent->base));
}

void dialog_free(Dialog* dialog) {
    yora_check(dialog);
    lv_obj_delete(&dialog->base.base);
}

Widget* dialog_get_base(Dialog* dialog) {
    yora_check(dialog);
    return &dialog->base;
}

void dialog_set_text(Dialog* dialog, const char* text) {
    yora_check(dialog);
    yora_check(text);
    lv_label_set_text(dialog->text_main, text);
}

void dialog_set_text_sub(Dialog* dialog, const char* text) {
    yora_check(dialog);
    yora_check(text);
    lv_label_set_text(dialog->text_sub, text);
    // The label has copied the text, so the caller may free it; an empty text hides the label so
    // that it takes no room in the flex layout.
    lv_obj_update_flag(dialog->text_sub, LV_OBJ_FLAG_HIDDEN, text[0] == '\0');
}

void dialog_set_icon(Dialog* dialog, const void* icon) {
    yora_check(dialog);
    lv_image_set_src(dialog->icon, icon);
    lv_obj_update_flag(dialog->icon, LV_OBJ_FLAG_HIDDEN, icon == nullptr);
}

void dialog_set_options(Dialog* dialog, const char* first, const char* second) {
    yora_check(dialog);
    // Deleting the old options also takes them out of the group; the pointers are cleared next
    // because they would dangle.
    lv_obj_clean(dialog->options_cont);
    dialog->options[0] = dialog->options[1] = nullptr;
    const char* texts[2] = {first, second};
    for(uint8_t i = 0; i < 2; i++) {
        if(!texts[i]) continue;
        auto* option = reinterpret_cast<DialogOption*>(make(&dialog_option_lvgl_class, dialog->options_cont));
        // The index is the argument's slot, not its place on screen: with first null, a lone
        // second option reports 1.
        option->index = i;
        lv_label_set_text(option->label, texts[i]);
        lv_group_add_obj(dialog->options_group, &option->obj);
        dialog->options[i] = option;
    }
    // LVGL focuses the first object added to an empty group, so a lone second option has focus
    // without this call.
    if(dialog->options[0]) lv_group_focus_obj(&dialog->options[0]->obj);
}

void dialog_set_option_colors(Dialog* dialog, Color text, Color background) {
    yora_check(dialog);
    // Colours are local styles on the options that exist now, seen only while focused; an option
    // made later does not get them. The alpha of text is ignored, that of background becomes its
    // opacity.
    for(DialogOption* option : dialog->options) {
        if(!option) continue;
        lv_obj_set_style_text_color(&option->obj, lv_color_make(text.r, text.g, text.b), LV_STATE_FOCUSED);
        lv_obj_set_style_bg_color(&option->obj, lv_color_make(background.r, background.g, background.b),
                                  LV_STATE_FOCUSED);
        lv_obj_set_style_bg_opa(&option->obj, background.a, LV_STATE_FOCUSED);
    }
}

void dialog_select_option(Dialog* dialog, uint8_t index) {
    yora_check(dialog);
    // A slot left null by dialog_set_options is refused just like an index above 1.
    yora_check(index < 2 && dialog->options[index]);
    lv_group_focus_obj(&dialog->options[index]->obj);
}

void dialog_set_callback(Dialog* dialog, DialogCallback callback, void* context) {
    yora_check(dialog);
    dialog->callback = callback;
    dialog->context = context;
}
