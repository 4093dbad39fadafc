// The QR code widget: a symbol in byte mode at error correction level M
// (about 15 % of the symbol may be damaged and still read), in the
// smallest version (1..40) that holds the data, drawn in whole pixels a
// module inside the widget's size, centred, on the light colour. The
// light margin around it (the quiet zone) is the parent's business.
#pragma once
#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_QRCODE_VERSION_MAX 40

typedef struct {
    lv_obj_t obj;
    uint8_t* modules;  // side x side, row by row; bit 0 set: dark
    int32_t side;      // modules a side; 0 before a successful update
    int32_t size;      // pixels a side
    lv_color_t dark_color;
    lv_color_t light_color;
} lv_qrcode_t;

extern const lv_obj_class_t lv_qrcode_class;

lv_obj_t* lv_qrcode_create(lv_obj_t* parent);
// Pixels a side (also the widget's content size); the modules get
// size / side pixels each.
void lv_qrcode_set_size(lv_obj_t* obj, int32_t size);
void lv_qrcode_set_dark_color(lv_obj_t* obj, lv_color_t color);
void lv_qrcode_set_light_color(lv_obj_t* obj, lv_color_t color);
// Encodes `data` (`len` bytes). LV_RESULT_INVALID, and no symbol shown,
// when it does not fit version 40 or the symbol would not fit the size.
lv_result_t lv_qrcode_update(lv_obj_t* obj, const void* data, uint32_t len);
// Modules a side of the shown symbol, 0 when none; a module's colour.
int32_t lv_qrcode_get_side(const lv_obj_t* obj);
bool lv_qrcode_is_dark(const lv_obj_t* obj, int32_t x, int32_t y);

// The encoder on its own. The smallest version holding `len` bytes, or 0.
uint32_t lv_qrcode_version_for(uint32_t len);
// Writes the symbol of `version` (which must hold `len` bytes) into
// `modules` ((4 x version + 17)^2 bytes, bit 0 dark); false when it does
// not hold them.
bool lv_qrcode_encode(const void* data, uint32_t len, uint32_t version, uint8_t* modules);

#ifdef __cplusplus
}
#endif
