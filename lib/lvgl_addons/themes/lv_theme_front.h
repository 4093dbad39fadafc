// The front LED matrix's theme: colour, gradients and the small fonts.
#pragma once
#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

// Allocated for `display` and never freed; loads its fonts from the font
// registry (waits for the record "font_registry").
lv_theme_t* lv_theme_front_alloc(lv_display_t* display);

#ifdef __cplusplus
}
#endif
