// A QR code card: the symbol of some bytes on a light card (the card's
// padding is the symbol's quiet zone).
#pragma once
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    Widget base;
    lv_obj_t* qr;  // class qr_code_qr_lvgl_class
} QrCode;

extern const lv_obj_class_t qr_code_card_lvgl_class;
extern const lv_obj_class_t qr_code_qr_lvgl_class;

QrCode* qr_code_alloc(Widget* parent);
void qr_code_free(QrCode* qr_code);
Widget* qr_code_get_base(QrCode* qr_code);
// The symbol of `len` bytes of `data` (non-null when len > 0); false, and
// no symbol, when they do not fit the symbol's size.
bool qr_code_set_data(QrCode* qr_code, const void* data, uint32_t len);
// Pixels a side of the symbol, 72 at first (the back display's height
// less the card's padding). Set it before the data.
void qr_code_set_size(QrCode* qr_code, int32_t px);

#ifdef __cplusplus
}
#endif
