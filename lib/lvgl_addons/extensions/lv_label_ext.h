// Two label settings the toolkit does not offer: a scroll speed in pixels
// a minute, and a height cap in whole lines. A null label is the toolkit's
// assertion; a zero speed or line count is a fatal check.
#pragma once
#include <stdint.h>

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

// The circular-scroll pass (content width plus the three-space gap) takes
// distance x 60000 / px_per_min ms; the scroll restarts only when that
// duration changes.
void lv_label_ext_set_anim_speed(lv_obj_t* label, uint32_t px_per_min);
// Caps the height at max_lines lines of the label's font and the line
// spacing between them.
void lv_label_ext_set_max_lines(lv_obj_t* label, uint32_t max_lines);

#ifdef __cplusplus
}
#endif
