// Focus groups: objects focused one at a time, moved by next / previous,
// with or without wrapping round at the ends.
#pragma once
#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _lv_group_t {
    lv_obj_t** objs;
    uint32_t obj_cnt;
    int32_t focused;  // index, -1: none
    uint8_t wrap;
    uint8_t editing;
};

lv_group_t* lv_group_create(void);
void lv_group_delete(lv_group_t* group);
void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj);
void lv_group_remove_obj(lv_obj_t* obj);
// Focuses obj (FOCUSED state, FOCUSED event; the old one gets DEFOCUSED),
// scrolled into view when it has LV_OBJ_FLAG_SCROLL_ON_FOCUS.
void lv_group_focus_obj(lv_obj_t* obj);
void lv_group_focus_next(lv_group_t* group);
void lv_group_focus_prev(lv_group_t* group);
lv_obj_t* lv_group_get_focused(const lv_group_t* group);
void lv_group_set_wrap(lv_group_t* group, bool en);
bool lv_group_get_wrap(const lv_group_t* group);
void lv_group_set_editing(lv_group_t* group, bool edit);
uint32_t lv_group_get_obj_count(const lv_group_t* group);
lv_group_t* lv_obj_get_group(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
