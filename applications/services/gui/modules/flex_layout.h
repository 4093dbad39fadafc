// A flex container that fills its parent. A child created in it is made
// 100 % wide in a column flow, or 100 % high in a row flow (the caller may
// override that afterwards).
#pragma once
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    Widget base;
} FlexLayout;

typedef enum {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
} FlexLayoutType;

// The toolkit's flex alignments, one to one.
typedef enum {
    FlexLayoutAlignStart = 0,
    FlexLayoutAlignEnd = 1,
    FlexLayoutAlignCenter = 2,
    FlexLayoutAlignSpaceEvenly = 3,
    FlexLayoutAlignSpaceAround = 4,
    FlexLayoutAlignSpaceBetween = 5,
} FlexLayoutAlign;

extern const lv_obj_class_t flex_layout_lvgl_class;

// Other types are a fatal check.
FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
Widget* flex_layout_get_base(FlexLayout* layout);
void flex_layout_free(FlexLayout* layout);
// Row gap in a column flow, column gap otherwise.
void flex_layout_set_spacing(FlexLayout* layout, int32_t px);
// `cross` above FlexLayoutAlignCenter is a fatal check.
void flex_layout_set_align(FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross,
                           FlexLayoutAlign track_cross);
// The flex grow of `child` (non-null) when this layout is its parent;
// otherwise nothing.
void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow);
void flex_layout_set_reverse(FlexLayout* layout, bool reverse);
void flex_layout_set_wrap(FlexLayout* layout, bool wrap);

#ifdef __cplusplus
}
#endif
