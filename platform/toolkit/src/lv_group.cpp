// Focus groups (placeholder until groups are built).
#include "lv_internal.h"

void lv_group_remove_obj(lv_obj_t* obj) {
    obj->group = nullptr;
}
