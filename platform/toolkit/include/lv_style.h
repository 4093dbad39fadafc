// Styles: sets of properties attached to objects with a selector (part and
// state), and the enumerations those properties take.
#pragma once
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Describes how objects look and are placed as lists of property and value pairs. One table,
// LV_STYLE_PROPERTIES, is expanded with different row macros to make the property ids and the
// typed setters here, and the per-object setters and getters in lv_obj.h, so they cannot drift
// apart. A value travels from a typed setter or lv_style_set_prop into the style's heap entries,
// and lv_style_get_prop looks it up by id. A style is initialised first, then filled, then
// attached to objects with a selector, and reset when nothing uses it any more.
typedef struct _lv_anim_t lv_anim_t;

// Numbered without gaps from 0: the places up to LV_ALIGN_CENTER are 1 to 9 and the OUT ones 10 to
// 21. A new name in the middle shifts those after it. The align property carries these as plain
// numbers.
typedef enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
    LV_ALIGN_OUT_TOP_LEFT,
    LV_ALIGN_OUT_TOP_MID,
    LV_ALIGN_OUT_TOP_RIGHT,
    LV_ALIGN_OUT_BOTTOM_LEFT,
    LV_ALIGN_OUT_BOTTOM_MID,
    LV_ALIGN_OUT_BOTTOM_RIGHT,
    LV_ALIGN_OUT_LEFT_TOP,
    LV_ALIGN_OUT_LEFT_MID,
    LV_ALIGN_OUT_LEFT_BOTTOM,
    LV_ALIGN_OUT_RIGHT_TOP,
    LV_ALIGN_OUT_RIGHT_MID,
    LV_ALIGN_OUT_RIGHT_BOTTOM,
} lv_align_t;

// Fits the one-byte dir field of lv_grad_dsc_t as well as the bg_grad_dir property.
typedef enum {
    LV_GRAD_DIR_NONE = 0,
    LV_GRAD_DIR_VER = 1,
    LV_GRAD_DIR_HOR = 2,
} lv_grad_dir_t;

typedef enum {
    LV_TEXT_ALIGN_AUTO = 0,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
} lv_text_align_t;

// A bit mask, so sides combine with |: top and left are 0x02 | 0x04 = 0x06, and all four bits give
// FULL, 0x0F. Test a side with &, not ==.
typedef enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    LV_BORDER_SIDE_FULL = 0x0F,
} lv_border_side_t;

typedef enum {
    LV_BLEND_MODE_NORMAL = 0,
    LV_BLEND_MODE_ADDITIVE,
    LV_BLEND_MODE_SUBTRACTIVE,
    LV_BLEND_MODE_MULTIPLY,
} lv_blend_mode_t;

// Selects how children are arranged through the layout property, which is 16 bits wide; the flex_
// properties give the details for FLEX.
typedef enum {
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX = 1,
} lv_layout_t;

// Independent bits from which the flows below are built. Row has no bit of its own: a flow is a
// row when the column bit is clear.
#define _LV_FLEX_COLUMN (1 << 0)
#define _LV_FLEX_WRAP (1 << 2)
#define _LV_FLEX_REVERSE (1 << 3)
// Every mix of the three bits has a name; a wrapped, reversed column is 1 | 4 | 8 = 13. Compare
// with == for one exact flow, or mask with a bit to ask about one trait.
typedef enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = _LV_FLEX_COLUMN,
    LV_FLEX_FLOW_ROW_WRAP = _LV_FLEX_WRAP,
    LV_FLEX_FLOW_ROW_REVERSE = _LV_FLEX_REVERSE,
    LV_FLEX_FLOW_ROW_WRAP_REVERSE = _LV_FLEX_WRAP | _LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP = _LV_FLEX_COLUMN | _LV_FLEX_WRAP,
    LV_FLEX_FLOW_COLUMN_REVERSE = _LV_FLEX_COLUMN | _LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = _LV_FLEX_COLUMN | _LV_FLEX_WRAP | _LV_FLEX_REVERSE,
} lv_flex_flow_t;

// One set of choices serves three properties: flex_main_place, flex_cross_place and
// flex_track_place.
typedef enum {
    LV_FLEX_ALIGN_START = 0,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;

// A gradient of two stops (the renderer takes no more).
#define LV_GRADIENT_MAX_STOPS 2
typedef struct {
    lv_color_t color;
    lv_opa_t opa;
    uint8_t frac;  // 0..255 along the area
} lv_gradient_stop_t;

// The bg_grad property takes this by pointer, and a style value has room for the address only, not
// for the stops. stops_count must not exceed LV_GRADIENT_MAX_STOPS, the length of the array.
typedef struct {
    lv_gradient_stop_t stops[LV_GRADIENT_MAX_STOPS];
    uint8_t stops_count;
    uint8_t dir;  // lv_grad_dir_t
} lv_grad_dsc_t;

// The members share storage and nothing in the value tells which one was written. The kind column
// of the property table decides: NUM uses num, COLOR color, PTR ptr. Reading another member gives
// garbage; with 64-bit pointers, num fills only half of ptr.
typedef union {
    int32_t num;
    const void* ptr;
    lv_color_t color;
} lv_style_value_t;

// name, PROPERTY, C type, stored as (NUM, COLOR, PTR), inherited by children
#define LV_STYLE_PROPERTIES(P_)                                       \
    P_(width, WIDTH, int32_t, NUM, 0)                                 \
    P_(min_width, MIN_WIDTH, int32_t, NUM, 0)                         \
    P_(max_width, MAX_WIDTH, int32_t, NUM, 0)                         \
    P_(height, HEIGHT, int32_t, NUM, 0)                               \
    P_(min_height, MIN_HEIGHT, int32_t, NUM, 0)                       \
    P_(max_height, MAX_HEIGHT, int32_t, NUM, 0)                       \
    P_(length, LENGTH, int32_t, NUM, 0)                               \
    P_(x, X, int32_t, NUM, 0)                                         \
    P_(y, Y, int32_t, NUM, 0)                                         \
    P_(align, ALIGN, lv_align_t, NUM, 0)                              \
    P_(translate_x, TRANSLATE_X, int32_t, NUM, 0)                     \
    P_(translate_y, TRANSLATE_Y, int32_t, NUM, 0)                     \
    P_(pad_top, PAD_TOP, int32_t, NUM, 0)                             \
    P_(pad_bottom, PAD_BOTTOM, int32_t, NUM, 0)                       \
    P_(pad_left, PAD_LEFT, int32_t, NUM, 0)                           \
    P_(pad_right, PAD_RIGHT, int32_t, NUM, 0)                         \
    P_(pad_row, PAD_ROW, int32_t, NUM, 0)                             \
    P_(pad_column, PAD_COLUMN, int32_t, NUM, 0)                       \
    P_(margin_top, MARGIN_TOP, int32_t, NUM, 0)                       \
    P_(margin_bottom, MARGIN_BOTTOM, int32_t, NUM, 0)                 \
    P_(margin_left, MARGIN_LEFT, int32_t, NUM, 0)                     \
    P_(margin_right, MARGIN_RIGHT, int32_t, NUM, 0)                   \
    P_(bg_color, BG_COLOR, lv_color_t, COLOR, 0)                      \
    P_(bg_opa, BG_OPA, lv_opa_t, NUM, 0)                              \
    P_(bg_grad_color, BG_GRAD_COLOR, lv_color_t, COLOR, 0)            \
    P_(bg_grad_dir, BG_GRAD_DIR, lv_grad_dir_t, NUM, 0)               \
    P_(bg_main_stop, BG_MAIN_STOP, int32_t, NUM, 0)                   \
    P_(bg_grad_stop, BG_GRAD_STOP, int32_t, NUM, 0)                   \
    P_(bg_main_opa, BG_MAIN_OPA, lv_opa_t, NUM, 0)                    \
    P_(bg_grad_opa, BG_GRAD_OPA, lv_opa_t, NUM, 0)                    \
    P_(bg_grad, BG_GRAD, const lv_grad_dsc_t*, PTR, 0)                \
    P_(bg_image_src, BG_IMAGE_SRC, const void*, PTR, 0)               \
    P_(bg_image_opa, BG_IMAGE_OPA, lv_opa_t, NUM, 0)                  \
    P_(bg_image_recolor, BG_IMAGE_RECOLOR, lv_color_t, COLOR, 0)      \
    P_(bg_image_recolor_opa, BG_IMAGE_RECOLOR_OPA, lv_opa_t, NUM, 0)  \
    P_(bg_image_tiled, BG_IMAGE_TILED, bool, NUM, 0)                  \
    P_(border_color, BORDER_COLOR, lv_color_t, COLOR, 0)              \
    P_(border_opa, BORDER_OPA, lv_opa_t, NUM, 0)                      \
    P_(border_width, BORDER_WIDTH, int32_t, NUM, 0)                   \
    P_(border_side, BORDER_SIDE, lv_border_side_t, NUM, 0)            \
    P_(outline_width, OUTLINE_WIDTH, int32_t, NUM, 0)                 \
    P_(outline_color, OUTLINE_COLOR, lv_color_t, COLOR, 0)            \
    P_(outline_opa, OUTLINE_OPA, lv_opa_t, NUM, 0)                    \
    P_(outline_pad, OUTLINE_PAD, int32_t, NUM, 0)                     \
    P_(text_color, TEXT_COLOR, lv_color_t, COLOR, 1)                  \
    P_(text_opa, TEXT_OPA, lv_opa_t, NUM, 1)                          \
    P_(text_font, TEXT_FONT, const lv_font_t*, PTR, 1)                \
    P_(text_letter_space, TEXT_LETTER_SPACE, int32_t, NUM, 1)         \
    P_(text_line_space, TEXT_LINE_SPACE, int32_t, NUM, 1)             \
    P_(text_align, TEXT_ALIGN, lv_text_align_t, NUM, 1)               \
    P_(image_opa, IMAGE_OPA, lv_opa_t, NUM, 0)                        \
    P_(image_recolor, IMAGE_RECOLOR, lv_color_t, COLOR, 0)            \
    P_(image_recolor_opa, IMAGE_RECOLOR_OPA, lv_opa_t, NUM, 0)        \
    P_(radius, RADIUS, int32_t, NUM, 0)                               \
    P_(clip_corner, CLIP_CORNER, bool, NUM, 0)                        \
    P_(opa, OPA, lv_opa_t, NUM, 0)                                    \
    P_(blend_mode, BLEND_MODE, lv_blend_mode_t, NUM, 0)               \
    P_(anim, ANIM, const lv_anim_t*, PTR, 0)                          \
    P_(anim_duration, ANIM_DURATION, uint32_t, NUM, 0)                \
    P_(layout, LAYOUT, uint16_t, NUM, 0)                              \
    P_(flex_flow, FLEX_FLOW, lv_flex_flow_t, NUM, 0)                  \
    P_(flex_main_place, FLEX_MAIN_PLACE, lv_flex_align_t, NUM, 0)     \
    P_(flex_cross_place, FLEX_CROSS_PLACE, lv_flex_align_t, NUM, 0)   \
    P_(flex_track_place, FLEX_TRACK_PLACE, lv_flex_align_t, NUM, 0)   \
    P_(flex_grow, FLEX_GROW, uint8_t, NUM, 0)

// Ids follow the order of the table, starting at 1 because 0 is kept for LV_STYLE_PROP_INV: width
// is 1, min_width 2, and flex_grow, the 65th row, 65. LV_STYLE_PROP_COUNT is therefore 66, one
// more than the number of rows, and an array of that length can be indexed by id directly. Adding
// a row in the middle renumbers those below it.
typedef enum {
    LV_STYLE_PROP_INV = 0,
// Uses just the upper-case name of each row; the comma at the end lets the rows follow one another
// as enumerators.
#define LV_STYLE_ENUM_(name, PROP, type, kind, inherit) LV_STYLE_##PROP,
    LV_STYLE_PROPERTIES(LV_STYLE_ENUM_)
#undef LV_STYLE_ENUM_
    LV_STYLE_PROP_COUNT
} lv_style_prop_t;

typedef struct {
    // One byte, so ids have to stay at or below 255; the table now reaches 65.
    uint8_t prop;  // lv_style_prop_t
    lv_style_value_t value;
} lv_style_entry_t;

// Owns its entries, so a plain struct assignment makes two styles share one heap block, and
// resetting both would free it twice. Objects keep only a pointer to an added style
// (lv_obj_style_t), so it must outlive its use by them.
typedef struct {
    lv_style_entry_t* entries;  // on the heap
    uint16_t count;
} lv_style_t;

// Needed before the first setter on a local variable, whose entries pointer and count are
// otherwise indeterminate.
void lv_style_init(lv_style_t* style);
// Frees the entries; the style is empty afterwards.
void lv_style_reset(lv_style_t* style);
// The untyped way in: the caller fills the union member that fits the property, such as color for
// LV_STYLE_BG_COLOR or num for LV_STYLE_WIDTH. The typed setters below let the compiler check the
// argument instead.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
// False when the style does not set `prop`.
bool lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);
// Inheritance is marked in the last column of the table, where just the six text_ properties have
// 1. For these, lv_obj_get_style_prop turns to the parent when the object has no matching style.
bool lv_style_prop_is_inherited(lv_style_prop_t prop);

// The row for bg_opa becomes lv_style_set_bg_opa(lv_style_t* style, lv_opa_t value). Kind and
// inherit are ignored here, but the macro must accept all five columns.
#define LV_STYLE_SETTER_DECL_(name, PROP, type, kind, inherit) void lv_style_set_##name(lv_style_t* style, type value);
// Has to come before the inline helpers below, which call the setters declared by it.
LV_STYLE_PROPERTIES(LV_STYLE_SETTER_DECL_)
#undef LV_STYLE_SETTER_DECL_

static inline void lv_style_set_pad_all(lv_style_t* s, int32_t v) {
    // Covers the four sides only; the gaps between children, pad_row and pad_column, are left to
    // lv_style_set_pad_gap.
    lv_style_set_pad_top(s, v);
    lv_style_set_pad_bottom(s, v);
    lv_style_set_pad_left(s, v);
    lv_style_set_pad_right(s, v);
}
static inline void lv_style_set_pad_hor(lv_style_t* s, int32_t v) {
    lv_style_set_pad_left(s, v);
    lv_style_set_pad_right(s, v);
}
static inline void lv_style_set_pad_ver(lv_style_t* s, int32_t v) {
    lv_style_set_pad_top(s, v);
    lv_style_set_pad_bottom(s, v);
}
static inline void lv_style_set_pad_gap(lv_style_t* s, int32_t v) {
    lv_style_set_pad_row(s, v);
    lv_style_set_pad_column(s, v);
}
static inline void lv_style_set_margin_hor(lv_style_t* s, int32_t v) {
    lv_style_set_margin_left(s, v);
    lv_style_set_margin_right(s, v);
}
static inline void lv_style_set_margin_ver(lv_style_t* s, int32_t v) {
    lv_style_set_margin_top(s, v);
    lv_style_set_margin_bottom(s, v);
}
static inline void lv_style_set_margin_all(lv_style_t* s, int32_t v) {
    // Reaches all four sides through the two pair helpers: with v = 8, left and right become 8,
    // then top and bottom.
    lv_style_set_margin_hor(s, v);
    lv_style_set_margin_ver(s, v);
}
static inline void lv_style_set_size(lv_style_t* s, int32_t w, int32_t h) {
    // Leaves the min_ and max_ width and height properties as they are.
    lv_style_set_width(s, w);
    lv_style_set_height(s, h);
}

#ifdef __cplusplus
}
#endif
