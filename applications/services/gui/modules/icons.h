// Icons compiled into the view modules.
#pragma once
#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

// Shown by an image or animation whose source cannot be read: a framed
// cross, 1-bit indexed (transparent, white).
extern const lv_image_dsc_t I_load_error_9x9;

#ifdef __cplusplus
}
#endif
