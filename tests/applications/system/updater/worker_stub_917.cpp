// The co-processor slot for worker tests: each call walks its two stages
// from 0 to 100 as a working session would, and succeeds, so a run with every
// group present can be followed to its end.
#include <initializer_list>

#include "update_task_917.h"

int g_worker_917_restarts = 0;

bool update_task_write_917(UpdateExecutorTask* task, bool use_stack_image) {
    const UpdateExecutorTaskStage write =
        use_stack_image ? UpdateExecutorTaskStage917RadioWrite : UpdateExecutorTaskStage917Write;
    const UpdateExecutorTaskStage install =
        use_stack_image ? UpdateExecutorTaskStage917RadioInstall : UpdateExecutorTaskStage917Install;
    for(UpdateExecutorTaskStage stage : {write, install}) {
        update_executor_task_set_progress(task, stage, 0);
        for(uint8_t p = 25; p <= 100; p += 25) update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, p);
    }
    return true;
}

void update_task_restart_917(void) { ++g_worker_917_restarts; }
