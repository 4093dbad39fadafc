/*
 * Builds the labels and boxes that the scenes have in common, and the whole enter and exit of the
 * scenes that show only a picture and a text. The small builders create widgets under a given
 * parent and leave locking to their caller, while the end scene functions take the GUI lock
 * themselves. Enter stores the two outer boxes in the scene data, and exit frees them from there.
 */
#include "update_executor_scene_parts.h"

#include "anim_player.h"
#include "image.h"
#include "update_executor_scene.h"
#include "update_executor_scenes_i.h"

Label* update_executor_label(Widget* parent, const char* text, const char* font_path) {
    Label* label = label_alloc(parent);
    label_set_font(label, font_path);
    label_set_text(label, text);
    return label;
}

FlexBox* update_executor_front_box(Widget* container) {
    FlexBox* box = flex_box_alloc(container);
    flex_box_set_flow(box, FlexBoxFlowRow);
    flex_box_set_align(box, FlexBoxAlignStart, FlexBoxAlignCenter);
    flex_box_set_spacing(box, 2);
    widget_set_align(flex_box_get_base(box), AlignLeftMid);
    return box;
}

// A spacing of 0 leaves the box's own default untouched; the failure scene passes 0 and sets
// margins on its labels instead.
FlexBox* update_executor_back_box(Widget* container, int32_t spacing) {
    FlexBox* box = flex_box_alloc(container);
    flex_box_set_flow(box, FlexBoxFlowColumn);
    flex_box_set_align(box, FlexBoxAlignCenter, FlexBoxAlignCenter);
    if(spacing) flex_box_set_spacing(box, spacing);
    widget_set_align(flex_box_get_base(box), AlignCenter);
    return box;
}

namespace {

// A picture that cannot be read shows its view's error icon: the screen
// still says what happened.
Widget* picture(Widget* parent, UpdateExecutorPicture kind, const char* path) {
    // Both branches return the base widget, so the caller can set padding without knowing which
    // kind was made.
    if(kind == UpdateExecutorPicture::Image) {
        Image* image = image_alloc(parent);
        image_set_source(image, path);
        return image_get_base(image);
    }
    AnimPlayer* player = anim_player_alloc(parent);
    anim_player_set_source(player, path);
    return anim_player_get_base(player);
}

}  // namespace

// Call it without relying on an outer lock, as it locks for itself. The kind applies to both
// picture paths, so they must be of the same file type.
void update_executor_end_scene_enter(UpdateExecutor* executor, UpdateExecutorEndScene* scene,
                                     UpdateExecutorPicture kind, const char* front_picture,
                                     const char* back_picture, const char* text) {
    gui_lock(executor->gui);
    scene->front_box = update_executor_front_box(executor->front_container);
    picture(flex_box_get_base(scene->front_box), kind, front_picture);
    update_executor_label(flex_box_get_base(scene->front_box), text, UPDATE_EXECUTOR_FONT_FRONT);

    scene->back_box = update_executor_back_box(executor->back_container, 7);
    widget_set_padding(picture(flex_box_get_base(scene->back_box), kind, back_picture), 2, 2, 2, 3);
    update_executor_label(flex_box_get_base(scene->back_box), text, UPDATE_EXECUTOR_FONT_BACK_TITLE);
    gui_unlock(executor->gui);
}

void update_executor_end_scene_exit(UpdateExecutor* executor, UpdateExecutorEndScene* scene) {
    gui_lock(executor->gui);
    flex_box_free(scene->back_box);
    flex_box_free(scene->front_box);
    // Cleared so that the scene data does not keep pointers to freed boxes.
    scene->back_box = nullptr;
    scene->front_box = nullptr;
    gui_unlock(executor->gui);
}
