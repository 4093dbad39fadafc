// A container sized to its content that can lay its children out in a
// flex row or column.
#pragma once
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    Widget base;
} FlexBox;

typedef enum {
    FlexBoxFlowRow = 0,
    FlexBoxFlowColumn = 1,
} FlexBoxFlow;

typedef enum {
    FlexBoxAlignStart = 0,
    FlexBoxAlignEnd = 1,
    FlexBoxAlignCenter = 2,
} FlexBoxAlign;

extern const lv_obj_class_t flex_box_lvgl_class;

FlexBox* flex_box_alloc(Widget* parent);
Widget* flex_box_get_base(FlexBox* box);
void flex_box_free(FlexBox* box);
// Switches the box to the flex layout; other flows are a fatal check.
void flex_box_set_flow(FlexBox* box, FlexBoxFlow flow);
// Main and cross placement; the box must use the flex layout already and
// other alignments are fatal checks.
void flex_box_set_align(FlexBox* box, FlexBoxAlign main, FlexBoxAlign cross);
// Row gap in a column flow, column gap otherwise.
void flex_box_set_spacing(FlexBox* box, int32_t px);

#ifdef __cplusplus
}
#endif
