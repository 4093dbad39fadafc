// The label widget: text in one font, wrapped, cut with dots, clipped or
// scrolled round when it does not fit.
#pragma once
#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_LABEL_LONG_WRAP = 0,
    LV_LABEL_LONG_DOT,
    LV_LABEL_LONG_SCROLL,
    LV_LABEL_LONG_SCROLL_CIRCULAR,
    LV_LABEL_LONG_CLIP,
} lv_label_long_mode_t;

#define LV_LABEL_DOT_NUM 3
#define LV_LABEL_CIRCULAR_GAP_SPACES 3  // spaces' widths between the end and the repeated start
// Scrolling without an animation-duration style: this many pixels a
// second, each pass between the two times (ms).
#define LV_LABEL_DEF_SCROLL_SPEED 40
#define LV_LABEL_DEF_SCROLL_MIN_TIME 300
#define LV_LABEL_DEF_SCROLL_MAX_TIME 10000
#define LV_LABEL_SCROLL_DELAY 300  // ms a back-and-forth scroll rests at each end

typedef struct {
    lv_obj_t obj;
    char* text;        // owned unless static_txt
    char* shown;       // the text as drawn (cut with dots), owned; null: text itself
    lv_point_t offset; // scroll offset of the text (negative: moved left / up)
    uint8_t long_mode; // lv_label_long_mode_t
    uint8_t static_txt;
    uint8_t expand;    // the text is wider than the label (scrolling modes)
} lv_label_t;

extern const lv_obj_class_t lv_label_class;

// Long modes: WRAP breaks lines at the width; DOT also cuts what does not
// fit with "..."; CLIP keeps lines whole and clips them; SCROLL moves wider
// text back and forth; SCROLL_CIRCULAR moves it round, the start coming
// again LV_LABEL_CIRCULAR_GAP_SPACES spaces after the end. A scroll pass
// takes the animation-duration style (LV_STYLE_ANIM_DURATION, ms); the
// animation style (LV_STYLE_ANIM), when set, gives its start delay, repeat
// delay and repeat count. Text that fits does not move.
lv_obj_t* lv_label_create(lv_obj_t* parent);
// A copy is kept; null redraws the current text.
void lv_label_set_text(lv_obj_t* obj, const char* text);
void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The text is shown without a copy and must outlive the label.
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
const char* lv_label_get_text(const lv_obj_t* obj);
void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
