/*
 * Wraps an LVGL QR code in a card widget that sizes itself to the symbol. Size and data go
 * straight to the inner object, and deleting the card deletes it too.
 */
#include "qr_code.h"

#include "check.h"
#include "widget_i.h"

namespace {

constexpr int32_t kDefaultSize = 72;

void qr_code_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    QrCode* card = reinterpret_cast<QrCode*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    card->qr = widget_create(&qr_code_qr_lvgl_class, obj);
    // Setting a size creates the buffer the symbol is drawn into, so data can be set without
    // choosing a size first.
    lv_qrcode_set_size(card->qr, kDefaultSize);
}

}  // namespace

constinit const lv_obj_class_t qr_code_card_lvgl_class = widget_class_make({
    .base = &widget_lvgl_class,
    .name = "widget-qr_code",
    .width = LV_SIZE_CONTENT,
    .height = LV_SIZE_CONTENT,
    .instance_size = sizeof(QrCode),
    .constructor = qr_code_constructor,
});

constinit const lv_obj_class_t qr_code_qr_lvgl_class = widget_class_make({
    .base = &lv_qrcode_class,
    .name = "qr_code-qr",
    .width = LV_SIZE_CONTENT,
    .height = LV_SIZE_CONTENT,
    .instance_size = sizeof(lv_qrcode_t),
});

QrCode* qr_code_alloc(Widget* parent) {
    yora_check(parent);
    return reinterpret_cast<QrCode*>(widget_create(&qr_code_card_lvgl_class, &parent->base));
}

void qr_code_free(QrCode* qr_code) {
    yora_check(qr_code);
    lv_obj_delete(&qr_code->base.base);
}

Widget* qr_code_get_base(QrCode* qr_code) {
    yora_check(qr_code);
    return &qr_code->base;
}

// A version v symbol has 17 + 4v modules a side and each needs at least one pixel: at 72 pixels
// version 13 (69) fits and version 14 (73) does not.
bool qr_code_set_data(QrCode* qr_code, const void* data, uint32_t len) {
    yora_check(qr_code);
    yora_check(data || len == 0);
    return lv_qrcode_update(qr_code->qr, data, len) == LV_RESULT_OK;
}

// Replaces the drawing buffer, and the old symbol is not drawn again.
void qr_code_set_size(QrCode* qr_code, int32_t px) {
    yora_check(qr_code);
    yora_check(px > 0);
    lv_qrcode_set_size(qr_code->qr, px);
}
