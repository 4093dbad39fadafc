// The worker's inside, shared by the worker body and its stages.
#pragma once
#include "storage.h"
#include "update_config.h"
#include "update_task.h"

typedef struct YoraThread YoraThread;

struct UpdateExecutorTask {
    UpdateExecutorTaskState state;
    UpdateConfig* config;
    UpdaterSessionConfig session_config;
    YoraThread* thread;
    Storage* storage;
    File* file;  // the one handle stages open their input on
    UpdateExecutorTaskProgressCallback status_change_callback;
    void* status_change_callback_context;
    const char* error_text;  // set by a stage that names its own failure
};

typedef struct {
    UpdateExecutorTaskStageGroup group;
    uint8_t weight;
} UpdateTaskStageProgress;

extern const UpdateTaskStageProgress update_task_stage_progress[UpdateExecutorTaskStageMAX];
extern const char* const update_task_stage_descr[UpdateExecutorTaskStageMAX];

void update_task_close_file(UpdateExecutorTask* task);
bool update_task_check_file_exists(UpdateExecutorTask* task, const YoraString* filename);
UpdateExecutorTaskStageGroup update_task_get_task_groups(UpdateExecutorTask* task);
bool update_task_has_group(const UpdateExecutorTask* task, UpdateExecutorTaskStageGroup group);
const YoraString* update_task_manifest_path(const UpdateExecutorTask* task, UpdateManifestPath path);

// The stages, each true on success.
bool update_task_write_dfu(UpdateExecutorTask* task);
bool update_task_handle_resources(UpdateExecutorTask* task);
