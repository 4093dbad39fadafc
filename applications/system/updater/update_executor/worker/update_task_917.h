// Where the co-processor stages plug into the worker. The co-processor
// bootloader session supplies these two calls; until it is linked, the
// placeholder library "updater_917_unavailable" fails the stage rather than
// report an image as installed that was never sent.
#pragma once
#include <stdbool.h>

#include "update_task.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sends the radio-stack image (use_stack_image) or the application firmware
// named by the manifest to the co-processor. Reports 917RadioWrite and
// 917RadioInstall, or 917Write and 917Install, through
// update_executor_task_set_progress and opens its image through
// update_executor_task_open_file.
bool update_task_write_917(UpdateExecutorTask* task, bool use_stack_image);

// Called at the end of every run, failed or not: restarts the co-processor
// normally, so that it starts the firmware it now holds.
void update_task_restart_917(void);

#ifdef __cplusplus
}
#endif
