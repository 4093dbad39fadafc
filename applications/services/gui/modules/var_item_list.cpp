/*
 * Builds a list of rows whose values can be changed in place. Each add function goes through
 * add_item, which checks the range and fills the editor, then sets what its type needs, and ends
 * in finish, which shows the value and makes the row focusable. The list's edited pointer decides
 * where keys go: while it is null they reach the menu base, otherwise they step the edited value
 * or end the edit. A step runs through var_item_value, the text and arrows are redrawn, and then
 * the callback hears the new value.
 */
#include "var_item_list.h"

#include "check.h"
#include "lv_label_ext.h"
#include "menu_base_i.h"
#include "var_item_value.h"
#include "widget_i.h"

namespace {

constexpr uint32_t kScrollPxPerMin = 1000;
constexpr int32_t kFaderWidth = 4;

VarItemList* as_list(lv_obj_t* obj) {
    return reinterpret_cast<VarItemList*>(obj);
}

// Valid for objects of var_item_lvgl_class only; the LVGL object sits at the start of the Widget
// that starts a VarItem.
VarItem* as_item(lv_obj_t* obj) {
    return reinterpret_cast<VarItem*>(obj);
}

void scroll_round(lv_obj_t* label) {
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
    // Brings the label's size up to date first, because the scroll speed is set for the label as
    // laid out.
    lv_obj_update_layout(label);
    lv_label_ext_set_anim_speed(label, kScrollPxPerMin);
}

// Turns the stored value into what the caller hears. For a key/value selector the stored value is
// an index: with pairs {"Low", 10} and {"High", 50}, a stored 1 is reported as 50. The index stays
// within the array because min and max are 0 and count - 1.
int32_t reported_value(const VarItemEditor* e) {
    if(e->type == VarItemTypeSelector && (e->flags & VarItemEditorFlagKeyValue))
        return static_cast<const VarItemKeyValue*>(e->choices)[e->value].value;
    return e->value;
}

// Rewrites the text and both arrows from the editor's fields. A selector reads its choices array
// here, so the array and the key/value flag must be set before the first call.
void show_value(VarItemEditor* e) {
    switch(e->type) {
        case VarItemTypeSpinbox:
            // The cast makes the argument fit %ld on targets where int32_t is not a long.
            lv_label_set_text_fmt(e->text, "%ld%s", (long)e->value, e->suffix ? e->suffix : "");
            break;
        case VarItemTypeTimebox: {
            // 3725 seconds show as 1:02:05 with the hours flag and as 62:05 without it, since
            // minutes are then not wrapped at 60.
            long s = e->value;
            if(e->flags & VarItemEditorFlagHours)
                lv_label_set_text_fmt(e->text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
            else
                lv_label_set_text_fmt(e->text, "%ld:%02ld", s / 60, s % 60);
            break;
        }
        case VarItemTypeSelector:
            if(e->flags & VarItemEditorFlagKeyValue)
                lv_label_set_text(e->text, static_cast<const VarItemKeyValue*>(e->choices)[e->value].key);
            else
                lv_label_set_text(e->text, static_cast<const char* const*>(e->choices)[e->value]);
            break;
        case VarItemTypeSwitch:
            // The label keeps only the pointer, which is fine for literals.
            lv_label_set_text_static(e->text, e->value ? "On" : "Off");
            break;
    }
    // An arrow toward an end already reached is greyed out.
    lv_obj_set_state(e->arrow_left, LV_STATE_DISABLED, e->value <= e->min);
    // When min equals max, as in a selector with a single choice, both arrows are greyed.
    lv_obj_set_state(e->arrow_right, LV_STATE_DISABLED, e->value >= e->max);
}

void report(VarItemEditor* e) {
    if(e->callback) e->callback(e->context, reported_value(e));
}

// Redraws before reporting, so the callback runs with the new value already on show. At an end of
// the range, or with a step of 0, nothing is redrawn or reported.
void step(VarItemEditor* e, bool up) {
    bool changed = up ? var_item_value_increment(&e->value, e->min, e->max, e->step)
                      : var_item_value_decrement(&e->value, e->min, e->max, e->step);
    if(!changed) return;
    show_value(e);
    report(e);
}

// Focused (outside edit): the label scrolls round; otherwise it keeps the
// item's own long mode.
void set_item_focused(VarItem* item, bool focused) {
    lv_obj_set_state(item->cursor, LV_STATE_FOCUSED, focused);
    if(focused)
        scroll_round(item->label);
    else
        lv_label_set_long_mode(item->label, item->label_long_mode);
}

// Moves the highlight from the row to its editor. Only states are changed, not the group's focus,
// so no defocus event is sent and the menu base still has this row as the focused one when edit
// ends. Callers make sure that no other item is in edit.
void enter_edit(VarItemList* list, VarItem* item) {
    list->edited = item;
    lv_obj_t* editor = &item->editor->obj;
    lv_obj_add_state(editor, LV_STATE_EDITED);
    lv_obj_add_state(item->cursor, LV_STATE_EDITED);
    lv_obj_remove_state(&item->base.base, LV_STATE_FOCUSED);
    lv_obj_remove_state(item->cursor, LV_STATE_FOCUSED);
    // Only one text scrolls at a time: the label returns to its resting mode before the value
    // starts to scroll.
    lv_label_set_long_mode(item->label, item->label_long_mode);
    scroll_round(item->editor->text);
}

// Undoes enter_edit and gives the highlight back to the row. Needs an item in edit, which the
// callers check, and does not report the value.
void leave_edit(VarItemList* list) {
    VarItem* item = list->edited;
    list->edited = nullptr;
    lv_obj_remove_state(&item->editor->obj, LV_STATE_EDITED);
    lv_obj_remove_state(item->cursor, LV_STATE_EDITED);
    lv_obj_add_state(&item->base.base, LV_STATE_FOCUSED);
    lv_obj_add_state(item->cursor, LV_STATE_FOCUSED);
    scroll_round(item->label);
    lv_label_set_long_mode(item->editor->text, LV_LABEL_LONG_DOT);
}

// Passed to menu_base_input as the action for the focused row. The list is found as the row's
// parent, which holds because add_item creates rows directly in the list.
void edit_focused(lv_obj_t* focused) {
    if(!focused) return;
    enter_edit(as_list(lv_obj_get_parent(focused)), as_item(focused));
}

void var_item_event(const lv_obj_class_t*, lv_event_t* e) {
    // After a result other than OK the row may have been deleted, so it is left alone.
    if(lv_obj_event_base(&var_item_lvgl_class, e) != LV_RESULT_OK) return;
    VarItem* item = as_item(lv_event_get_current_target_obj(e));
    lv_event_code_t code = lv_event_get_code(e);
    if(code == LV_EVENT_FOCUSED) set_item_focused(item, true);
    if(code == LV_EVENT_DEFOCUSED) set_item_focused(item, false);
}

// Creates every part, the editor included, so add_item and apply_style can use them without null
// checks.
void var_item_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItem* item = as_item(obj);
    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    item->cursor = widget_create(&var_item_cursor_lvgl_class, obj);
    lv_label_set_text_static(item->cursor, "\xE2\x96\xB6");  // ▶
    // The box takes the row's free width and carries the minimum width, while the label fills it
    // at 100%. This lets the label clip, dot or scroll within the box without changing the row's
    // layout.
    item->label_box = lv_obj_create(obj);
    lv_obj_remove_style_all(item->label_box);
    lv_obj_remove_flag(item->label_box, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_size(item->label_box, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_grow(item->label_box, 1);
    item->label = widget_plain_label(item->label_box);
    lv_obj_set_width(item->label, LV_PCT(100));
    // Holds until a style function picks another mode; set_item_focused and the edit functions
    // return to whatever is stored here.
    item->label_long_mode = LV_LABEL_LONG_CLIP;
    lv_label_set_long_mode(item->label, item->label_long_mode);
    item->editor = reinterpret_cast<VarItemEditor*>(widget_create(&var_item_editor_lvgl_class, obj));
}

void var_item_editor_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItemEditor* e = reinterpret_cast<VarItemEditor*>(obj);
    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    e->arrow_left = widget_create(&var_item_arrow_lvgl_class, obj);
    lv_label_set_text_static(e->arrow_left, "<");
    e->text = widget_plain_label(obj);
    // A value wider than the text's maximum width ends in dots, except during edit, when it
    // scrolls.
    lv_label_set_long_mode(e->text, LV_LABEL_LONG_DOT);
    lv_label_set_text_static(e->text, "");
    e->arrow_right = widget_create(&var_item_arrow_lvgl_class, obj);
    lv_label_set_text_static(e->arrow_right, ">");
}

// The editor holds only pointers its creator keeps; nothing of its own
// outlives it, but a list must not keep pointing at a deleted item.
void var_item_editor_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_t* item = lv_obj_get_parent(obj);
    lv_obj_t* list = item ? lv_obj_get_parent(item) : nullptr;
    // The exact class is checked before the cast, because an editor may have been created under
    // some other parent. Clearing the pointer sends the list's keys back to the menu base.
    if(list && lv_obj_check_type(list, &var_item_list_lvgl_class) && as_list(list)->edited == as_item(item))
        as_list(list)->edited = nullptr;
}

// Shared by both display styles. The item must be constructed, as the widths go to its label box
// and its editor's text. The mode is also stored, so that it returns after focus or edit. A fader
// is created at most once, so styling the item again does not stack a second one.
void apply_style(Widget* widget, lv_label_long_mode_t mode, bool fader, int32_t label_min_w, int32_t text_max_w) {
    VarItem* item = reinterpret_cast<VarItem*>(widget);
    item->label_long_mode = mode;
    item->do_draw_fader = fader;
    lv_obj_set_style_min_width(item->label_box, label_min_w, 0);
    lv_obj_set_style_max_width(item->editor->text, text_max_w, 0);
    lv_label_set_long_mode(item->label, mode);
    if(fader && !item->fader) {
        // A strip over the label's end: a label passing under it fades out
        // before it meets the editor.
        item->fader = overlap_fader_alloc(widget);
        widget_set_size(overlap_fader_get_base(item->fader), kFaderWidth, LV_PCT(100));
        // Anchored to the editor's left side, so the strip follows the editor rather than a fixed
        // position in the row.
        overlap_fader_align_to(item->fader, reinterpret_cast<Widget*>(&item->editor->obj), OverlapFaderSideLeft);
    }
}

const WidgetClassData var_item_list_data = {var_item_list_input_callback, {nullptr, nullptr}, nullptr};
// Rows have no input callback of their own: the list handles the keys for them. The two style
// functions are picked by display in widget_style.
const WidgetClassData var_item_data = {nullptr, {var_item_style_front, var_item_style_back}, nullptr};

// Creates the row and fills in what all types share, but neither shows it nor adds it to the focus
// group; finish does that. LVGL zeroes new objects, so suffix, choices and flags stay null or 0
// unless the caller sets them afterwards.
VarItem* add_item(VarItemList* list, const char* label, VarItemType type, int32_t min, int32_t max, uint32_t step,
                  int32_t value, VarItemCallback callback, void* context) {
    yora_check(list);
    yora_check(label);
    yora_check(min <= max);
    // Also guards the selectors' start index: with 3 choices the range is 0 to 2, so index 3 stops
    // here, and an index above INT32_MAX turns negative in the cast and stops here too.
    yora_check(value >= min && value <= max);
    lv_obj_t* obj = widget_create(&var_item_lvgl_class, &list->base.base.base);
    VarItem* item = as_item(obj);
    VarItemEditor* e = item->editor;
    e->type = type;
    e->min = min;
    e->max = max;
    e->step = step;
    e->value = value;
    e->callback = callback;
    e->context = context;
    lv_label_set_text(item->label, label);
    return item;
}

// Shown once the caller's settings are in, then focusable.
VarItem* finish(VarItemList* list, VarItem* item) {
    show_value(item->editor);
    // Must follow show_value: joining the group may focus the row at once.
    menu_base_add(&list->base, &item->base.base);
    return item;
}

}  // namespace

// Needs no constructor: the zeroed object already has edited as null, which means no edit is under
// way.
constinit const lv_obj_class_t var_item_list_lvgl_class = widget_class_make({
    .base = &menu_base_lvgl_class,
    .name = "widget-var-item-list",
    .width = LV_PCT(100),
    .height = LV_PCT(100),
    .instance_size = sizeof(VarItemList),
    .data = &var_item_list_data,
});

constinit const lv_obj_class_t var_item_lvgl_class = widget_class_make({
    .base = &widget_lvgl_class,
    .name = "var-item",
    .width = LV_PCT(100),
    .height = LV_SIZE_CONTENT,
    .instance_size = sizeof(VarItem),
    .constructor = var_item_constructor,
    .event = var_item_event,
    .data = &var_item_data,
});

// Based on lv_obj, not on the widget, so widget_input passes over it when it looks through
// children.
constinit const lv_obj_class_t var_item_editor_lvgl_class = widget_class_make({
    .base = &lv_obj_class,
    .name = "var-item-editor",
    .width = LV_SIZE_CONTENT,
    .height = LV_SIZE_CONTENT,
    .instance_size = sizeof(VarItemEditor),
    .constructor = var_item_editor_constructor,
    .destructor = var_item_editor_destructor,
});

constinit const lv_obj_class_t var_item_cursor_lvgl_class = widget_label_class_make("var-item-cursor");
constinit const lv_obj_class_t var_item_arrow_lvgl_class = widget_label_class_make("var-item-arrow");

// A clipped label needs the fader to soften its cut edge. The label box gets at least 28 px, the
// value text at most 30.
void var_item_style_front(const lv_obj_class_t*, Widget* widget) {
    apply_style(widget, LV_LABEL_LONG_CLIP, true, 28, 30);
}

// The dots mark the cut by themselves, so no fader is made; the widths are twice the front's label
// minimum and nearly twice its text maximum.
void var_item_style_back(const lv_obj_class_t*, Widget* widget) {
    apply_style(widget, LV_LABEL_LONG_DOT, false, 56, 58);
}

// Outside edit the menu base handles the event. In edit, returning false leaves the event to
// widget_input, which then offers it to the scroll handling.
bool var_item_list_input_callback(Widget* widget, const InputEvent* event) {
    yora_check(widget);
    yora_check(event);
    VarItemList* list = reinterpret_cast<VarItemList*>(widget);
    if(!list->edited) return menu_base_input(&list->base, event, edit_focused);
    // In edit only short presses act; every other event type is passed on unconsumed.
    if(event->type != InputTypeShort) return false;
    // Taken before leave_edit clears list->edited, as Back still needs the editor for its report.
    VarItemEditor* e = list->edited->editor;
    switch(event->key) {
        case InputKeyUp:
            step(e, true);
            return true;
        case InputKeyDown:
            step(e, false);
            return true;
        case InputKeyOk:
        case InputKeyStart:
            leave_edit(list);
            return true;
        case InputKeyBack:
            // Edit ends before the report, so the callback finds the list out of edit and can
            // start a new one. Back does not restore the old value; it reports the current one
            // even if nothing was changed.
            leave_edit(list);
            report(e);
            return true;
        default:
            return false;
    }
}

VarItemList* var_item_list_alloc(Widget* parent) {
    yora_check(parent);
    return as_list(widget_create(&var_item_list_lvgl_class, &parent->base));
}

void var_item_list_free(VarItemList* list) {
    yora_check(list);
    lv_obj_delete(&list->base.base.base);
}

Widget* var_item_list_get_base(VarItemList* list) {
    yora_check(list);
    return &list->base.base;
}

VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, int32_t min, int32_t max, uint32_t step,
                                   int32_t value, const char* suffix, VarItemCallback callback, void* context) {
    VarItem* item = add_item(list, label, VarItemTypeSpinbox, min, max, step, value, callback, context);
    // Kept by pointer and read at each redraw, so the suffix must stay valid as long as the item
    // does.
    item->editor->suffix = suffix;
    return finish(list, item);
}

VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min, int32_t max, uint32_t step,
                                   int32_t value, bool hours, VarItemCallback callback, void* context) {
    // Negative seconds would break the format, as the remainder keeps its sign: -5 would show as
    // 0:-5.
    yora_check(min >= 0);
    VarItem* item = add_item(list, label, VarItemTypeTimebox, min, max, step, value, callback, context);
    if(hours) item->editor->flags |= VarItemEditorFlagHours;
    return finish(list, item);
}

VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* const* choices,
                                    uint32_t count, uint32_t index, VarItemCallback callback, void* context) {
    yora_check(choices);
    // At least one choice keeps max, which is count - 1, from falling below min, and the upper
    // limit lets it fit an int32_t.
    yora_check(count >= 1 && count <= (uint32_t)INT32_MAX);
    VarItem* item =
        add_item(list, label, VarItemTypeSelector, 0, (int32_t)count - 1, 1, (int32_t)index, callback, context);
    item->editor->choices = choices;
    return finish(list, item);
}

VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label, const VarItemKeyValue* choices,
                                              uint32_t count, uint32_t index, VarItemCallback callback,
                                              void* context) {
    yora_check(choices);
    yora_check(count >= 1 && count <= (uint32_t)INT32_MAX);
    VarItem* item =
        add_item(list, label, VarItemTypeSelector, 0, (int32_t)count - 1, 1, (int32_t)index, callback, context);
    item->editor->choices = choices;
    // Set before finish, since show_value and reported_value rely on this flag to know which kind
    // of array choices points to.
    item->editor->flags |= VarItemEditorFlagKeyValue;
    return finish(list, item);
}

// A range of 0 to 1 with step 1, so Up turns it on and Down turns it off. It does not toggle: Up
// on a switch that is already on changes and reports nothing.
VarItem* var_item_list_add_switch(VarItemList* list, const char* label, bool on, VarItemCallback callback,
                                  void* context) {
    return finish(list, add_item(list, label, VarItemTypeSwitch, 0, 1, 1, on ? 1 : 0, callback, context));
}

// The same edit that Ok starts, but begun from code. No callback runs.
bool var_item_list_enter_edit_mode(VarItemList* list) {
    yora_check(list);
    lv_obj_t* focused = menu_base_focused(&list->base);
    if(list->edited || !focused) return false;
    enter_edit(list, as_item(focused));
    return true;
}

// Leaves edit without a report, unlike Back; the steps made so far have been reported already and
// stay.
bool var_item_list_exit_edit_mode(VarItemList* list) {
    yora_check(list);
    if(!list->edited) return false;
    leave_edit(list);
    return true;
}
