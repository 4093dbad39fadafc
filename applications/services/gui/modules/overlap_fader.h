// A black gradient strip laid just outside one side of a target, so that
// content passing under it fades out before it touches the target. It
// floats outside its parent's flex flow.
#pragma once
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    OverlapFaderSideLeft = 0,
    OverlapFaderSideRight = 1,
    OverlapFaderSideTop = 2,
    OverlapFaderSideBottom = 3,
} OverlapFaderSide;

typedef struct {
    Widget base;
    lv_obj_t* target;         // what it fades into
    lv_obj_t* layout_parent;  // the ancestor whose next layout pass is awaited, or null
    lv_grad_dsc_t gradient_dscriptor;
    lv_align_t alignment;
} OverlapFader;

extern const lv_obj_class_t overlap_fader_lvgl_class;

OverlapFader* overlap_fader_alloc(Widget* parent);
Widget* overlap_fader_get_base(OverlapFader* fader);
// Places the fader outside `side` of `target` (non-null) now, and again
// once the target's nearest laid-out ancestor has had its next layout
// pass (a flex flow places the target only then).
void overlap_fader_align_to(OverlapFader* fader, Widget* target, OverlapFaderSide side);
// Aligns again to the target where it is now.
void overlap_fader_realign(OverlapFader* fader);

#ifdef __cplusplus
}
#endif
