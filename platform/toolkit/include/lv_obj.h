// Objects: the tree every widget lives in, classes and their derivation,
// flags, states, parts, events, local styles, sizes, alignment and scrolling.
#pragma once
#include "lv_style.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t lv_part_t;
typedef uint32_t lv_state_t;
typedef uint32_t lv_style_selector_t;  // part | state

enum {
    LV_STATE_DEFAULT = 0x0000,
    LV_STATE_CHECKED = 0x0001,
    LV_STATE_FOCUSED = 0x0002,
    LV_STATE_FOCUS_KEY = 0x0004,
    LV_STATE_EDITED = 0x0008,
    LV_STATE_HOVERED = 0x0010,
    LV_STATE_PRESSED = 0x0020,
    LV_STATE_SCROLLED = 0x0040,
    LV_STATE_DISABLED = 0x0080,
    LV_STATE_ANY = 0xFFFF,
};

enum {
    LV_PART_MAIN = 0x000000,
    LV_PART_SCROLLBAR = 0x010000,
    LV_PART_INDICATOR = 0x020000,
    LV_PART_KNOB = 0x030000,
    LV_PART_SELECTED = 0x040000,
    LV_PART_ITEMS = 0x050000,
    LV_PART_CURSOR = 0x060000,
    LV_PART_CUSTOM_FIRST = 0x080000,
    LV_PART_ANY = 0x0F0000,
};

typedef enum {
    LV_OBJ_FLAG_HIDDEN = 1UL << 0,
    LV_OBJ_FLAG_CLICKABLE = 1UL << 1,
    LV_OBJ_FLAG_CLICK_FOCUSABLE = 1UL << 2,
    LV_OBJ_FLAG_CHECKABLE = 1UL << 3,
    LV_OBJ_FLAG_SCROLLABLE = 1UL << 4,
    LV_OBJ_FLAG_SCROLL_ELASTIC = 1UL << 5,
    LV_OBJ_FLAG_SCROLL_MOMENTUM = 1UL << 6,
    LV_OBJ_FLAG_SCROLL_ONE = 1UL << 7,
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR = 1UL << 8,
    LV_OBJ_FLAG_SCROLL_CHAIN_VER = 1UL << 9,
    LV_OBJ_FLAG_SCROLL_CHAIN = (1UL << 8) | (1UL << 9),
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = 1UL << 10,
    LV_OBJ_FLAG_SCROLL_WITH_ARROW = 1UL << 11,
    LV_OBJ_FLAG_SNAPPABLE = 1UL << 12,
    LV_OBJ_FLAG_PRESS_LOCK = 1UL << 13,
    LV_OBJ_FLAG_EVENT_BUBBLE = 1UL << 14,
    LV_OBJ_FLAG_GESTURE_BUBBLE = 1UL << 15,
    LV_OBJ_FLAG_ADV_HITTEST = 1UL << 16,
    LV_OBJ_FLAG_IGNORE_LAYOUT = 1UL << 17,
    LV_OBJ_FLAG_FLOATING = 1UL << 18,
    LV_OBJ_FLAG_SEND_DRAW_TASK_EVENTS = 1UL << 19,
    LV_OBJ_FLAG_OVERFLOW_VISIBLE = 1UL << 20,
    LV_OBJ_FLAG_FLEX_IN_NEW_TRACK = 1UL << 21,
    LV_OBJ_FLAG_LAYOUT_1 = 1UL << 23,
    LV_OBJ_FLAG_LAYOUT_2 = 1UL << 24,
    LV_OBJ_FLAG_WIDGET_1 = 1UL << 25,
    LV_OBJ_FLAG_WIDGET_2 = 1UL << 26,
    LV_OBJ_FLAG_USER_1 = 1UL << 27,
    LV_OBJ_FLAG_USER_2 = 1UL << 28,
    LV_OBJ_FLAG_USER_3 = 1UL << 29,
    LV_OBJ_FLAG_USER_4 = 1UL << 30,
} lv_obj_flag_t;

typedef enum {
    LV_EVENT_ALL = 0,
    LV_EVENT_PRESSED,
    LV_EVENT_PRESSING,
    LV_EVENT_PRESS_LOST,
    LV_EVENT_SHORT_CLICKED,
    LV_EVENT_LONG_PRESSED,
    LV_EVENT_LONG_PRESSED_REPEAT,
    LV_EVENT_CLICKED,
    LV_EVENT_RELEASED,
    LV_EVENT_SCROLL_BEGIN,
    LV_EVENT_SCROLL_THROW_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_GESTURE,
    LV_EVENT_KEY,
    LV_EVENT_ROTARY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_LEAVE,
    LV_EVENT_HIT_TEST,
    LV_EVENT_INDEV_RESET,
    LV_EVENT_HOVER_OVER,
    LV_EVENT_HOVER_LEAVE,
    LV_EVENT_COVER_CHECK,
    LV_EVENT_REFR_EXT_DRAW_SIZE,
    LV_EVENT_DRAW_MAIN_BEGIN,
    LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_MAIN_END,
    LV_EVENT_DRAW_POST_BEGIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_DRAW_POST_END,
    LV_EVENT_DRAW_TASK_ADDED,
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_INSERT,
    LV_EVENT_REFRESH,
    LV_EVENT_READY,
    LV_EVENT_CANCEL,
    LV_EVENT_CREATE,
    LV_EVENT_DELETE,
    LV_EVENT_CHILD_CHANGED,
    LV_EVENT_CHILD_CREATED,
    LV_EVENT_CHILD_DELETED,
    LV_EVENT_SCREEN_UNLOAD_START,
    LV_EVENT_SCREEN_LOAD_START,
    LV_EVENT_SCREEN_LOADED,
    LV_EVENT_SCREEN_UNLOADED,
    LV_EVENT_SIZE_CHANGED,
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_LAYOUT_CHANGED,
    LV_EVENT_GET_SELF_SIZE,
    LV_EVENT_INVALIDATE_AREA,
    LV_EVENT_RESOLUTION_CHANGED,
    LV_EVENT_COLOR_FORMAT_CHANGED,
    LV_EVENT_REFR_REQUEST,
    LV_EVENT_REFR_START,
    LV_EVENT_REFR_READY,
    LV_EVENT_RENDER_START,
    LV_EVENT_RENDER_READY,
    LV_EVENT_FLUSH_START,
    LV_EVENT_FLUSH_FINISH,
    LV_EVENT_FLUSH_WAIT_START,
    LV_EVENT_FLUSH_WAIT_FINISH,
    LV_EVENT_VSYNC,
    LV_EVENT_LAST,
    LV_EVENT_PREPROCESS = 0x8000,
} lv_event_code_t;

typedef void (*lv_event_cb_t)(lv_event_t* e);

struct _lv_event_t {
    void* current_target;
    void* original_target;
    lv_event_code_t code;
    void* user_data;
    void* param;
    uint8_t deleted;
    uint8_t stop_processing;
    uint8_t stop_bubbling;
};

typedef enum {
    LV_OBJ_CLASS_EDITABLE_INHERIT = 0,
    LV_OBJ_CLASS_EDITABLE_TRUE,
    LV_OBJ_CLASS_EDITABLE_FALSE,
} lv_obj_class_editable_t;

typedef enum {
    LV_OBJ_CLASS_GROUP_DEF_INHERIT = 0,
    LV_OBJ_CLASS_GROUP_DEF_TRUE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
} lv_obj_class_group_def_t;

typedef enum {
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE = 0,  // the theme styles the exact class only
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,       // the base class is styled first
} lv_obj_class_theme_inheritable_t;

struct _lv_obj_class_t {
    const lv_obj_class_t* base_class;
    void (*constructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*destructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*event_cb)(const lv_obj_class_t* class_p, lv_event_t* e);
    void* user_data;
    const char* name;
    int32_t width_def;   // 0: the base class's
    int32_t height_def;  // 0: the base class's
    uint32_t editable : 2;
    uint32_t group_def : 2;
    uint32_t instance_size : 16;  // the derived record's size, lv_obj_t first
    uint32_t theme_inheritable : 1;
};

typedef enum {
    LV_SCROLLBAR_MODE_OFF = 0,
    LV_SCROLLBAR_MODE_ON,
    LV_SCROLLBAR_MODE_ACTIVE,
    LV_SCROLLBAR_MODE_AUTO,
} lv_scrollbar_mode_t;

typedef enum {
    LV_SCROLL_SNAP_NONE = 0,
    LV_SCROLL_SNAP_START,
    LV_SCROLL_SNAP_END,
    LV_SCROLL_SNAP_CENTER,
} lv_scroll_snap_t;

typedef enum {
    LV_ANIM_OFF = 0,
    LV_ANIM_ON,
} lv_anim_enable_t;

typedef struct {
    lv_event_cb_t cb;
    void* user_data;
    uint32_t filter;  // lv_event_code_t, maybe | LV_EVENT_PREPROCESS
} lv_event_dsc_t;

typedef struct {
    const lv_style_t* style;  // the local style when is_local
    lv_style_selector_t selector;
    uint8_t is_local;
} lv_obj_style_t;

struct _lv_obj_t {
    const lv_obj_class_t* class_p;
    lv_obj_t* parent;
    lv_obj_t** children;
    uint32_t child_cnt;
    lv_display_t* display;  // screens only; children ask their screen
    void* user_data;
    lv_area_t coords;  // absolute, after layout
    uint32_t flags;
    lv_state_t state;
    lv_obj_style_t* styles;
    uint32_t style_cnt;
    lv_event_dsc_t* events;
    uint32_t event_cnt;
    int32_t scroll_x;  // how far the content is scrolled
    int32_t scroll_y;
    uint8_t scrollbar_mode;
    uint8_t scroll_snap_x;
    uint8_t scroll_snap_y;
    uint8_t w_layout;  // the layout sets the width (flex grow)
    uint8_t h_layout;
    uint8_t being_deleted;
    uint8_t initialized;  // constructors have run
    uint8_t layout_inv;   // sizes or places changed since the last pass
    lv_group_t* group;
};

extern const lv_obj_class_t lv_obj_class;

// --- creating and deleting -------------------------------------------------
// A null parent makes a screen on the default display.
lv_obj_t* lv_obj_create(lv_obj_t* parent);
// Allocate an object of `class_p` (zeroed, instance_size bytes) under parent.
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent);
// Apply the theme, run the constructors from the base class down, then tell
// the parent (CHILD_CHANGED, CHILD_CREATED) and the display (CREATE).
void lv_obj_class_init_obj(lv_obj_t* obj);
// Calls the first base of class_p (or of obj's class when class_p is null)
// that has a constructor; for a derived constructor that wants it.
void lv_obj_delete(lv_obj_t* obj);
void lv_obj_clean(lv_obj_t* obj);  // deletes every child

// --- tree ------------------------------------------------------------------
lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj);
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj);
lv_display_t* lv_obj_get_display(const lv_obj_t* obj);
uint32_t lv_obj_get_child_count(const lv_obj_t* obj);
// Negative ids count from the end; null when out of range.
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t id);
int32_t lv_obj_get_index(const lv_obj_t* obj);
void lv_obj_move_to_index(lv_obj_t* obj, int32_t index);
void lv_obj_move_foreground(lv_obj_t* obj);
void lv_obj_move_background(lv_obj_t* obj);
const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj);
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p);  // or derives from it
bool lv_obj_is_valid(const lv_obj_t* obj);
void lv_obj_set_user_data(lv_obj_t* obj, void* user_data);
void* lv_obj_get_user_data(lv_obj_t* obj);

// --- flags and states ------------------------------------------------------
void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v);
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f);
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_add_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v);
lv_state_t lv_obj_get_state(const lv_obj_t* obj);
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state);

// --- events ----------------------------------------------------------------
void lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t cb, lv_event_code_t filter, void* user_data);
// Removes the first callback equal to cb; false when there is none.
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t cb);
bool lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t cb, void* user_data);
// INVALID when the object was deleted meanwhile.
lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t code, void* param);
// From a class's event callback: pass the event to the class below class_p.
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e);
lv_event_code_t lv_event_get_code(lv_event_t* e);
void* lv_event_get_target(lv_event_t* e);
void* lv_event_get_current_target(lv_event_t* e);
lv_obj_t* lv_event_get_target_obj(lv_event_t* e);
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e);
void* lv_event_get_user_data(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
// The layer of a draw event (DRAW_MAIN*, DRAW_POST*).
lv_layer_t* lv_event_get_layer(lv_event_t* e);
// The animation of a scroll, from LV_EVENT_SCROLL_BEGIN; null otherwise.
// Scrolls here move at once (as if every animation took 0 ms), so it is
// always null: a handler that shortens the animation has nothing to do.
lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e);
void lv_event_stop_bubbling(lv_event_t* e);
void lv_event_stop_processing(lv_event_t* e);

// --- styles ----------------------------------------------------------------
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
bool lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
void lv_obj_remove_style_all(lv_obj_t* obj);
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
// The property for `part` in the object's current state: the matching style
// of the highest state wins, local styles before later ones before earlier
// ones; inherited properties come from the parent; else the default.
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
void lv_obj_refresh_style(lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);

#define LV_OBJ_STYLE_DECL_(name, PROP, type, kind, inherit)                                \
    void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector); \
    type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part);
LV_STYLE_PROPERTIES(LV_OBJ_STYLE_DECL_)
#undef LV_OBJ_STYLE_DECL_

void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t v, lv_style_selector_t sel);
void lv_obj_set_style_pad_hor(lv_obj_t* obj, int32_t v, lv_style_selector_t sel);
void lv_obj_set_style_pad_ver(lv_obj_t* obj, int32_t v, lv_style_selector_t sel);
void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t v, lv_style_selector_t sel);
void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t v, lv_style_selector_t sel);
void lv_obj_set_style_margin_hor(lv_obj_t* obj, int32_t v, lv_style_selector_t sel);
void lv_obj_set_style_margin_ver(lv_obj_t* obj, int32_t v, lv_style_selector_t sel);
void lv_obj_set_style_size(lv_obj_t* obj, int32_t w, int32_t h, lv_style_selector_t sel);

// --- position, size, layout --------------------------------------------------
void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_set_x(lv_obj_t* obj, int32_t x);
void lv_obj_set_y(lv_obj_t* obj, int32_t y);
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h);
void lv_obj_set_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_height(lv_obj_t* obj, int32_t h);
void lv_obj_set_content_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_content_height(lv_obj_t* obj, int32_t h);
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout);
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align);
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
// Places obj once next to base (base's current coordinates, after a layout
// pass); later moves of base do not follow.
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
void lv_obj_center(lv_obj_t* obj);
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow);
void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place);
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow);
// Runs the pending layout pass of obj's screen now.
void lv_obj_update_layout(const lv_obj_t* obj);
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj);
void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords);
int32_t lv_obj_get_x(const lv_obj_t* obj);  // relative to the parent
int32_t lv_obj_get_y(const lv_obj_t* obj);
int32_t lv_obj_get_width(const lv_obj_t* obj);
int32_t lv_obj_get_height(const lv_obj_t* obj);
int32_t lv_obj_get_content_width(const lv_obj_t* obj);
int32_t lv_obj_get_content_height(const lv_obj_t* obj);
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area);
// The size the object's own content needs (a label's text, an image),
// asked through LV_EVENT_GET_SELF_SIZE with a lv_point_t as parameter:
// x holds the content width available (LV_COORD_MAX: unbounded) and the
// handler writes the width and height it needs into x and y.
int32_t lv_obj_get_self_width(const lv_obj_t* obj);
int32_t lv_obj_get_self_height(const lv_obj_t* obj);
bool lv_obj_refresh_self_size(lv_obj_t* obj);
void lv_obj_invalidate(const lv_obj_t* obj);
bool lv_obj_is_layout_positioned(const lv_obj_t* obj);

// --- scrolling -----------------------------------------------------------------
void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj);
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align);
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align);
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj);
// How far the content reaches past the top / bottom of the content area.
int32_t lv_obj_get_scroll_top(lv_obj_t* obj);
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj);
// Moves the content by dy (positive: content moves down), bounded by it.
void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en);
// Scrolls every ancestor so obj is visible, honouring their snap.
void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en);

#ifdef __cplusplus
}
#endif
