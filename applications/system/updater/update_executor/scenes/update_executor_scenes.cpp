/*
 * Lists the scenes in the order of UpdateExecutorSceneIdx, whose values index this table.
 */
#include "update_executor_scene.h"

const Scene* const update_executor_internal_scenes[UpdateExecutorSceneIdxsCount] = {
    &update_executor_internal_scene_install,
    &update_executor_internal_scene_failure,
    &update_executor_internal_scene_success,
    &update_executor_internal_scene_reboot,
};
