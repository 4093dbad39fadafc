// The executor's four scenes, their ids and the assets they show.
#pragma once
#include <stddef.h>

#include "scene_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

// Each id is also the scene's position in update_executor_internal_scenes, so a new scene needs
// its id and its table row at the same place, before the count.
typedef enum {
    UpdateExecutorSceneIdxInstall = 0,
    UpdateExecutorSceneIdxFailure = 1,
    UpdateExecutorSceneIdxSuccess = 2,
    UpdateExecutorSceneIdxReboot = 3,
    UpdateExecutorSceneIdxsCount = 4,
} UpdateExecutorSceneIdx;

// The scene manager is given this table together with the count.
extern const Scene* const update_executor_internal_scenes[UpdateExecutorSceneIdxsCount];

extern const Scene update_executor_internal_scene_install;
extern const Scene update_executor_internal_scene_failure;
extern const Scene update_executor_internal_scene_success;
extern const Scene update_executor_internal_scene_reboot;

// Fonts and pictures below are read from /ext by path while a scene is being built.
#define UPDATE_EXECUTOR_FONT_FRONT "/ext/apps_assets/shared/fonts/mivex_regular_5.font"
#define UPDATE_EXECUTOR_FONT_BACK_TITLE "/ext/apps_assets/shared/fonts/mivex_regular_9.font"
#define UPDATE_EXECUTOR_FONT_BACK_DETAIL "/ext/apps_assets/shared/fonts/mivex_regular_7.font"
#define UPDATE_EXECUTOR_CHECKMARK_FRONT "/ext/apps_assets/shared/images/checkmark_front_8x8.image"
#define UPDATE_EXECUTOR_CHECKMARK_BACK "/ext/apps_assets/shared/images/checkmark_back_11x11.image"
// The .anim files go through AnimPlayer and the .image files through Image, so the path passed to
// an end scene must match its UpdateExecutorPicture kind.
#define UPDATE_EXECUTOR_SPINNER_FRONT "/ext/apps_assets/shared/animations/spinner_front_8x8.anim"
#define UPDATE_EXECUTOR_SPINNER_BACK "/ext/apps_assets/shared/animations/spinner_back_16x16.anim"

#ifdef __cplusplus
}
#endif
