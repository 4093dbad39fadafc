// Animations (placeholder until animations are built).
#include "lv_internal.h"

void lv_anim_delete_all_of(void* var) {
    (void)var;
}
