/*
 * Builds an icon and a title centred in a flex row, plus a hidden wave player that drives their
 * motion. Each frame the wave decodes calls anim_title_card_frame, which turns the frame index
 * into a vertical shift for both, and hides and pauses the wave when its run ends. The constructor
 * opens the wave file once, so later runs only pick its section again and start it. Icon, title
 * and wave are LVGL children of the card, so deleting the card's object deletes them too.
 */
#include "anim_title_card.h"

#include "check.h"
#include "widget_i.h"

namespace {

constexpr const char* kWave = "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim";

// Pixels down for each of the wave's 30 frames.
constexpr int8_t kBob[30] = {0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};

AnimTitleCard* as_card(lv_obj_t* obj) {
    return reinterpret_cast<AnimTitleCard*>(obj);
}

void anim_title_card_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    AnimTitleCard* card = as_card(obj);
    lv_obj_set_layout(obj, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    card->icon_anim = anim_player_alloc(&card->base);
    card->title_label = lv_obj_class_create_obj(&anim_title_card_label_lvgl_class, obj);
    lv_obj_class_init_obj(card->title_label);
    // Created last, so LVGL draws the wave over the icon and title; with additive blending its
    // black pixels leave them unchanged.
    card->background_anim = anim_player_alloc(&card->base);
    Widget* background = anim_player_get_base(card->background_anim);
    widget_set_ignore_layout(background, true);
    widget_set_visible(background, false);
    widget_set_blend_mode(background, LV_BLEND_MODE_ADDITIVE);
    // Registered only now because the callback dereferences title_label and icon_anim, and before
    // the source is opened so that no decoded frame is missed.
    anim_player_set_frame_callback(card->background_anim, anim_title_card_frame, card);
    // A source that opens starts looping at once, so it is paused until a run is asked for.
    if(anim_player_set_source(card->background_anim, kWave)) anim_player_pause(card->background_anim);
}

}  // namespace

constinit const lv_obj_class_t anim_title_card_lvgl_class = widget_class_make({
    .base = &widget_lvgl_class,
    .name = "widget-anim-title-card",
    .width = LV_PCT(100),
    .height = LV_PCT(100),
    .instance_size = sizeof(AnimTitleCard),
    .constructor = anim_title_card_constructor,
});

constinit const lv_obj_class_t anim_title_card_label_lvgl_class = widget_class_make({
    .base = &lv_label_class,
    .name = "anim-title-card-label",
    .width = LV_SIZE_CONTENT,
    .height = LV_SIZE_CONTENT,
    .instance_size = sizeof(lv_label_t),
});

void anim_title_card_frame(const AnimFileFrameInfo* frame, void* context) {
    AnimTitleCard* card = static_cast<AnimTitleCard*>(context);
    yora_check(card);
    if(frame->flags & AnimFileFrameFlagError) return;
    // Frame 6 shifts by 2 pixels; an index past the table, such as 30, gives 0 instead of reading
    // beyond it.
    int32_t bob = frame->index < 30 ? kBob[frame->index] : 0;
    lv_obj_set_style_translate_y(card->title_label, bob, 0);
    lv_obj_set_style_translate_y(&card->icon_anim->base.base, bob, 0);
    if(frame->flags & AnimFileFrameFlagFinished) {
        widget_set_visible(anim_player_get_base(card->background_anim), false);
        anim_player_pause(card->background_anim);
    }
}

AnimTitleCard* anim_title_card_alloc(Widget* parent) {
    yora_check(parent);
    return as_card(widget_create(&anim_title_card_lvgl_class, &parent->base));
}

void anim_title_card_free(AnimTitleCard* card) {
    yora_check(card);
    lv_obj_delete(&card->base.base);
}

Widget* anim_title_card_get_base(AnimTitleCard* card) {
    yora_check(card);
    return &card->base;
}

bool anim_title_card_set_icon(AnimTitleCard* card, const char* anim_path) {
    yora_check(card);
    return anim_player_set_source(card->icon_anim, anim_path);
}

void anim_title_card_set_title(AnimTitleCard* card, const char* title) {
    yora_check(card);
    yora_check(title);
    lv_label_set_text(card->title_label, title);
}

void anim_title_card_run_background_anim(AnimTitleCard* card) {
    yora_check(card);
    // Choosing the section without flags replaces the loop set up on opening by a single pass;
    // with no file this fails and the wave stays hidden.
    if(!anim_player_set_section(card->background_anim, AnimFilePlayFlagNone, "default")) return;
    widget_set_visible(anim_player_get_base(card->background_anim), true);
    anim_player_start(card->background_anim);
}

void anim_title_card_run_icon_anim(AnimTitleCard* card) {
    yora_check(card);
    anim_player_start(card->icon_anim);
}

void anim_title_card_run_title_anim(AnimTitleCard* card) {
    yora_check(card);
    lv_label_set_long_mode(card->title_label, LV_LABEL_LONG_SCROLL_CIRCULAR);
}
