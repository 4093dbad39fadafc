// The update executor: the service that starts the update worker and turns
// its progress reports into the install, failure, success and restart
// screens on both displays. The worker does the work and the final restart.
#pragma once
#include <stdint.h>

#include "update_task.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UpdateExecutor UpdateExecutor;

// The service entry ("UpdateExecutorSvc"): never returns while the system runs.
int32_t update_executor_srv(void* arg);

// Opens "gui" and "storage", builds the containers, enters the install
// scene and starts the worker. Runs on the executor's thread.
UpdateExecutor* update_executor_alloc(void);
void update_executor_free(UpdateExecutor* executor);

// The worker's progress callback, on the worker thread. A Completed report
// holds the worker 2500 ms on the success screen and 3000 ms on the restart
// screen before it returns.
void update_executor_task_on_progress(const char* status, UpdateExecutorTaskStage stage, uint8_t percent,
                                      void* context);

#ifdef __cplusplus
}
#endif
