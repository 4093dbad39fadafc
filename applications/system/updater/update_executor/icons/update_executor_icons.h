// The three icons the update screens carry in the program, so the install
// and failure screens never depend on the card.
#pragma once
#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_image_dsc_t I_install_back_12x12;  // 1-bit indexed, 2 colours
extern const lv_image_dsc_t I_error_front_8x8;     // 4-bit indexed, 16 colours
extern const lv_image_dsc_t I_error_back_11x11;    // 1-bit indexed

#ifdef __cplusplus
}
#endif
