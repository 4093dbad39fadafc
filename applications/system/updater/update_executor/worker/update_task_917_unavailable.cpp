/*
 * Fails either co-processor stage at 0 percent, just after entering it, so the failure belongs to
 * that stage; the closing restart does nothing.
 */
#include "update_task_917.h"

#include "yora_core.h"

#define TAG "UpdExecTask"

bool update_task_write_917(UpdateExecutorTask* task, bool use_stack_image) {
    update_executor_task_set_progress(
        task, use_stack_image ? UpdateExecutorTaskStage917RadioWrite : UpdateExecutorTaskStage917Write, 0);
    YORA_LOG_E(TAG, "This build cannot update the co-processor");
    return false;
}

void update_task_restart_917(void) {}
