// A title card for the front display: an animated icon beside a title,
// both bobbing to a wave that plays once behind them.
#pragma once
#include "anim_player.h"
#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    Widget base;
    AnimPlayer* background_anim;  // the wave, outside the row, hidden until run
    AnimPlayer* icon_anim;
    lv_obj_t* title_label;  // class anim_title_card_label_lvgl_class
} AnimTitleCard;

extern const lv_obj_class_t anim_title_card_lvgl_class;
extern const lv_obj_class_t anim_title_card_label_lvgl_class;

AnimTitleCard* anim_title_card_alloc(Widget* parent);
void anim_title_card_free(AnimTitleCard* card);
Widget* anim_title_card_get_base(AnimTitleCard* card);
// The icon's animation; false (and the error icon) when it cannot play.
bool anim_title_card_set_icon(AnimTitleCard* card, const char* anim_path);
void anim_title_card_set_title(AnimTitleCard* card, const char* title);
// Shows the wave and plays it once from its start; the title and icon bob
// with it and it hides itself at its end.
void anim_title_card_run_background_anim(AnimTitleCard* card);
void anim_title_card_run_icon_anim(AnimTitleCard* card);
// A title wider than the card scrolls round.
void anim_title_card_run_title_anim(AnimTitleCard* card);
// The wave's frame callback (context: the card).
void anim_title_card_frame(const AnimFileFrameInfo* frame, void* context);

#ifdef __cplusplus
}
#endif
