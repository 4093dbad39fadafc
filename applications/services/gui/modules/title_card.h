// The title card's parts that the back theme styles: a title label and the
// row that holds it with its icon.
#pragma once
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

// A toolkit label, sized to content.
extern const lv_obj_class_t title_card_label_lvgl_class;
// A widget sized to content; the back theme lays it out as a centred row.
extern const lv_obj_class_t title_card_container_lvgl_class;

#ifdef __cplusplus
}
#endif
