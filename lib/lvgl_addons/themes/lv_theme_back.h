// The back OLED's theme: grey levels, inverted focus and the larger fonts.
#pragma once
#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

// Allocated for `display` and never freed; loads its fonts from the font
// registry (waits for the record "font_registry").
lv_theme_t* lv_theme_back_alloc(lv_display_t* display);

#ifdef __cplusplus
}
#endif
