/*
 * Connects the update worker to the screens: it sets up the GUI containers and the scene manager,
 * starts the worker, and turns each report into a scene change or a refresh. Status and percentage
 * travel through the executor struct, which is also the context of each scene callback. The
 * screens must be up before the worker starts, because its reports use the scene manager at once.
 */
#include "update_executor.h"

#include <stdlib.h>

#include "update_executor_i.h"
#include "update_executor_scene.h"

// Needs executor->gui to be open already. The executor becomes the scenes' context, so it must
// outlive the scene manager.
void update_executor_show(UpdateExecutor* executor) {
    yora_check(executor && executor->gui);
    executor->scene_manager =
        scene_manager_alloc(update_executor_internal_scenes, UpdateExecutorSceneIdxsCount, executor);
    executor->event_loop = yora_event_loop_alloc();

    gui_lock(executor->gui);
    GuiLayer* main_layer = gui_get_layer(executor->gui, GuiLayerIdMain);
    executor->back_container = widget_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdBack));
    executor->front_container = widget_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdFront));
    gui_unlock(executor->gui);

    // Comes after both containers exist, since the install scene builds its widgets in them, and
    // after the unlock, since that scene takes the lock itself.
    scene_manager_next_scene(executor->scene_manager, UpdateExecutorSceneIdxInstall);
}

extern "C" {

// The zeroed block leaves update_status null and the percentage 0 until the first report, which
// the scenes allow for.
UpdateExecutor* update_executor_alloc(void) {
    UpdateExecutor* executor = static_cast<UpdateExecutor*>(calloc(1, sizeof(UpdateExecutor)));
    executor->gui = static_cast<Gui*>(yora_record_open(RECORD_GUI));
    executor->storage = static_cast<Storage*>(yora_record_open(RECORD_STORAGE));
    executor->update_task = update_executor_task_alloc();
    update_executor_show(executor);
    // From here on only the worker's reports drive the scenes.
    update_executor_task_set_progress_callback(executor->update_task, update_executor_task_on_progress, executor);
    update_executor_task_start(executor->update_task);
    return executor;
}

void update_executor_free(UpdateExecutor* executor) {
    yora_check(executor);
    scene_manager_free(executor->scene_manager);
    gui_lock(executor->gui);
    widget_free(executor->back_container);
    widget_free(executor->front_container);
    gui_unlock(executor->gui);
    yora_event_loop_free(executor->event_loop);
    // Null when only update_executor_show was used and no worker was made.
    if(executor->update_task) {
        update_executor_task_set_progress_callback(executor->update_task, nullptr, nullptr);
        update_executor_task_free(executor->update_task);
    }
    yora_record_close(RECORD_STORAGE);
    yora_record_close(RECORD_GUI);
    free(executor);
}

void update_executor_task_on_progress(const char* status, UpdateExecutorTaskStage stage, uint8_t percent,
                                      void* context) {
    yora_check(context);
    UpdateExecutor* executor = static_cast<UpdateExecutor*>(context);
    // Stored before any scene change, because the failure scene reads the text while it is being
    // entered.
    executor->update_status = status;
    executor->update_percent = percent;
    SceneManager* scenes = executor->scene_manager;

    // Returns without sending a progress event. The delays block the worker that made the report,
    // which keeps each screen up for its time.
    if(stage == UpdateExecutorTaskStageCompleted) {
        scene_manager_replace_current_scene(scenes, UpdateExecutorSceneIdxSuccess);
        yora_delay_ms(UPDATE_EXECUTOR_SUCCESS_MS);
        scene_manager_replace_current_scene(scenes, UpdateExecutorSceneIdxReboot);
        yora_delay_ms(UPDATE_EXECUTOR_REBOOT_MS);
        return;
    }
    // The failure screen is final: a later report never brings the install
    // screen back over the error.
    const uint32_t current = scene_manager_get_current_scene_id(scenes);
    // Stages above Completed are errors. For example, a flash writing report that arrives while
    // the failure scene is shown still yields Failure, so nothing is replaced.
    const uint32_t wanted = (stage > UpdateExecutorTaskStageCompleted || current == UpdateExecutorSceneIdxFailure)
                                ? uint32_t(UpdateExecutorSceneIdxFailure)
                                : uint32_t(UpdateExecutorSceneIdxInstall);
    if(current != wanted) scene_manager_replace_current_scene(scenes, wanted);
    // Sent after the replacement so that the scene now on screen gets it: install redraws its
    // numbers, while failure ignores it and keeps its first text.
    scene_manager_handle_custom_event(scenes, UPDATE_EXECUTOR_EVENT_PROGRESS);
}

int32_t update_executor_srv(void* arg) {
    (void)arg;
    UpdateExecutor* executor = update_executor_alloc();
    // Nothing is subscribed: the thread stays here for the life of the system.
    yora_event_loop_run(executor->event_loop);
    update_executor_free(executor);
    return 0;
}

}  // extern "C"
