// The resources stage's parts that callers outside the stage may use.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "update_task.h"

#ifdef __cplusplus
extern "C" {
#endif

// 100 x position / (size + 1), truncated: below 100 for every position.
uint8_t update_task_unpack_percent(int32_t position, int32_t size);

// Removes the files, then the folders, that /ext/Manifest lists; problems
// are logged and never fail the stage.
void update_task_cleanup_resources(UpdateExecutorTask* task);

bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context);

#ifdef __cplusplus
}
#endif
