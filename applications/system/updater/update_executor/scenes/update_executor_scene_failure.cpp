// Failure: "Update failed" on both displays and, on the back, the worker's
// text as it was when the scene was entered (what failed, then the stage
// and percentage on a line of their own).
#include "image.h"
#include "update_executor_icons.h"
#include "update_executor_scene.h"
#include "update_executor_scene_parts.h"
#include "update_executor_scenes_i.h"

namespace {

UpdateExecutorFailureScene* scene_of(UpdateExecutor* executor) {
    return static_cast<UpdateExecutorFailureScene*>(
        scene_manager_get_scene_data(executor->scene_manager, UpdateExecutorSceneIdxFailure));
}

}  // namespace

extern "C" {

void update_executor_failure_scene_on_enter(void* context) {
    yora_check(context);
    UpdateExecutor* executor = static_cast<UpdateExecutor*>(context);
    UpdateExecutorFailureScene* scene = scene_of(executor);
    gui_lock(executor->gui);
    scene->front_box = update_executor_front_box(executor->front_container);
    image_set_source(image_alloc(flex_box_get_base(scene->front_box)), &I_error_front_8x8);
    update_executor_label(flex_box_get_base(scene->front_box), "Update failed", UPDATE_EXECUTOR_FONT_FRONT);

    scene->back_box = update_executor_back_box(executor->back_container, 0);
    Widget* box = flex_box_get_base(scene->back_box);
    Image* icon = image_alloc(box);
    image_set_source(icon, &I_error_back_11x11);
    widget_set_padding(image_get_base(icon), 2, 2, 2, 3);
    Label* title = update_executor_label(box, "Update failed", UPDATE_EXECUTOR_FONT_BACK_TITLE);
    widget_set_margin(label_get_base(title), 0, 0, 6, 0);
    // The label keeps its own copy: the worker's text lives only until its next report.
    scene->back_detail_label = update_executor_label(
        box, executor->update_status ? executor->update_status : "", UPDATE_EXECUTOR_FONT_BACK_DETAIL);
    label_set_text_color(scene->back_detail_label, kUpdateExecutorDetailColor);
    widget_set_margin(label_get_base(scene->back_detail_label), 0, 0, 2, 0);
    gui_unlock(executor->gui);
}

bool update_executor_failure_scene_on_event(const SceneManagerEvent* event, void* context) {
    (void)event;
    yora_check(context);
    return true;
}

void update_executor_failure_scene_on_exit(void* context) {
    yora_check(context);
    UpdateExecutor* executor = static_cast<UpdateExecutor*>(context);
    UpdateExecutorFailureScene* scene = scene_of(executor);
    gui_lock(executor->gui);
    flex_box_free(scene->back_box);
    flex_box_free(scene->front_box);
    *scene = UpdateExecutorFailureScene{};
    gui_unlock(executor->gui);
}

}  // extern "C"

const Scene update_executor_internal_scene_failure = {
    .enter_callback = update_executor_failure_scene_on_enter,
    .exit_callback = update_executor_failure_scene_on_exit,
    .event_callback = update_executor_failure_scene_on_event,
    .data_size = sizeof(UpdateExecutorFailureScene),
};
