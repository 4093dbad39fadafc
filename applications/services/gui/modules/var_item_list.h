// A list of variable items: each a cursor "▶", a label and an editor
// showing a value between arrows. Outside edit Up focuses the next item,
// Down the previous one, and Ok or Start edit the focused item; in edit Up
// steps the value up, Down steps it down, Ok or Start leave edit, and Back
// leaves edit and reports the value once more. Back outside edit is left
// to whoever handles it next.
#pragma once
#include "menu.h"
#include "overlap_fader.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VarItemTypeSpinbox = 0,
    VarItemTypeTimebox = 1,
    VarItemTypeSelector = 2,
    VarItemTypeSwitch = 3,
} VarItemType;

// Editor flags.
enum {
    VarItemEditorFlagKeyValue = 1 << 0,  // selector of VarItemKeyValue choices
    VarItemEditorFlagHours = 1 << 1,     // timebox shows h:mm:ss
};

// Called with the item's value after every change: the number (a
// spinbox), the seconds (a timebox), the choice's index (a selector), the
// chosen pair's value (a key/value selector), 0 or 1 (a switch).
typedef void (*VarItemCallback)(void* context, int32_t value);

typedef struct {
    const char* key;  // shown
    int32_t value;    // reported
} VarItemKeyValue;

typedef struct {
    lv_obj_t obj;
    lv_obj_t* arrow_left;
    lv_obj_t* text;
    lv_obj_t* arrow_right;
    int32_t min, max;
    uint32_t step;
    int32_t value;
    uint32_t flags;
    const char* suffix;   // spinbox, may be null
    const void* choices;  // selector: const char* const[] or VarItemKeyValue[]
    VarItemCallback callback;
    void* context;
    VarItemType type;
} VarItemEditor;

typedef struct {
    Widget base;
    lv_obj_t* cursor;
    lv_obj_t* label_box;
    lv_obj_t* label;
    VarItemEditor* editor;
    lv_label_long_mode_t label_long_mode;  // outside focus and while editing
    bool do_draw_fader;                    // a fade where the label meets the editor
    OverlapFader* fader;
} VarItem;

typedef struct {
    MenuBase base;
    VarItem* edited;  // the item in edit, or null
} VarItemList;

extern const lv_obj_class_t var_item_list_lvgl_class;
extern const lv_obj_class_t var_item_lvgl_class;
extern const lv_obj_class_t var_item_editor_lvgl_class;
extern const lv_obj_class_t var_item_cursor_lvgl_class;
extern const lv_obj_class_t var_item_arrow_lvgl_class;

VarItemList* var_item_list_alloc(Widget* parent);
void var_item_list_free(VarItemList* list);
Widget* var_item_list_get_base(VarItemList* list);
// `value` between `min` and `max` (min <= max, else a fatal check), steps
// of `step` from `min`; a step of 0 leaves the value as it is. `suffix`
// (may be null) follows the number.
VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, int32_t min, int32_t max, uint32_t step,
                                   int32_t value, const char* suffix, VarItemCallback callback, void* context);
// Seconds, shown as m:ss (h:mm:ss with `hours`); min >= 0.
VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min, int32_t max, uint32_t step,
                                   int32_t value, bool hours, VarItemCallback callback, void* context);
// `count` (at least 1) texts, kept by pointer; `index` below `count`.
VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* const* choices,
                                    uint32_t count, uint32_t index, VarItemCallback callback, void* context);
VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label, const VarItemKeyValue* choices,
                                              uint32_t count, uint32_t index, VarItemCallback callback,
                                              void* context);
VarItem* var_item_list_add_switch(VarItemList* list, const char* label, bool on, VarItemCallback callback,
                                  void* context);
// Edits the focused item; false without one or while an item is in edit.
bool var_item_list_enter_edit_mode(VarItemList* list);
// Leaves edit; false when no item is in edit.
bool var_item_list_exit_edit_mode(VarItemList* list);

bool var_item_list_input_callback(Widget* widget, const InputEvent* event);
void var_item_style_front(const lv_obj_class_t* class_p, Widget* widget);
void var_item_style_back(const lv_obj_class_t* class_p, Widget* widget);

#ifdef __cplusplus
}
#endif
