// Restart: a spinning animation and "Restarting device" on both displays.
#include "update_executor_scene.h"
#include "update_executor_scene_parts.h"
#include "update_executor_scenes_i.h"

namespace {

// The block is an UpdateExecutorRebootScene, which derives from UpdateExecutorEndScene, so the
// result can be passed straight to the shared enter and exit functions.
UpdateExecutorRebootScene* scene_of(UpdateExecutor* executor) {
    return static_cast<UpdateExecutorRebootScene*>(scene_manager_get_scene_data(executor->scene_manager, UpdateExecutorSceneIdxReboot));
}

}  // namespace

extern "C" {

// Takes no GUI lock here, because the shared function locks around the building.
void update_executor_reboot_scene_on_enter(void* context) {
    yora_check(context);
    UpdateExecutor* executor = static_cast<UpdateExecutor*>(context);
    update_executor_end_scene_enter(executor, scene_of(executor), UpdateExecutorPicture::Animation, UPDATE_EXECUTOR_SPINNER_FRONT,
                                    UPDATE_EXECUTOR_SPINNER_BACK, "Restarting device");
}

// Answers true to every event and changes nothing: the screen is complete once entered.
bool update_executor_reboot_scene_on_event(const SceneManagerEvent* event, void* context) {
    (void)event;
    yora_check(context);
    return true;
}

// Must undo the same data block that enter filled, hence the same scene_of lookup.
void update_executor_reboot_scene_on_exit(void* context) {
    yora_check(context);
    UpdateExecutor* executor = static_cast<UpdateExecutor*>(context);
    update_executor_end_scene_exit(executor, scene_of(executor));
}

}  // extern "C"

// data_size reserves the block that scene_of casts to.
const Scene update_executor_internal_scene_reboot = {
    .enter_callback = update_executor_reboot_scene_on_enter,
    .exit_callback = update_executor_reboot_scene_on_exit,
    .event_callback = update_executor_reboot_scene_on_event,
    .data_size = sizeof(UpdateExecutorRebootScene),
};
