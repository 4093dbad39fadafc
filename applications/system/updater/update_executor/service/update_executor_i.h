// What the scenes share with the executor.
#pragma once
#include "gui.h"
#include "scene_manager.h"
#include "storage.h"
#include "update_executor.h"
#include "widget.h"
#include "yora_core.h"

struct UpdateExecutor {
    Gui* gui;
    Storage* storage;  // held for the worker's lifetime
    YoraEventLoop* event_loop;
    UpdateExecutorTask* update_task;
    SceneManager* scene_manager;
    Widget* back_container;
    Widget* front_container;
    const char* update_status;  // the worker's text, valid for one report
    uint8_t update_percent;
};

// The scene manager, its loop and one container on each display, the
// install scene entered: everything of the start but the worker, which the
// caller starts (tests drive the progress callback themselves).
void update_executor_show(UpdateExecutor* executor);

// The custom event the progress callback sends: the progress changed.
#define UPDATE_EXECUTOR_EVENT_PROGRESS 0u

// How long the two end screens stay before the worker restarts the device.
#define UPDATE_EXECUTOR_SUCCESS_MS 2500u
#define UPDATE_EXECUTOR_REBOOT_MS 3000u
