/*
 * Runs the update's stages in order on the worker thread and decides how the run ends. The
 * manifest is read first, because the groups it yields select the stages after it: main firmware,
 * radio stack, co-processor firmware, resources. The first failure skips the rest. The thread
 * callback then looks at the return code, and only a 0 leads to the session file's removal and the
 * reset.
 */
#include "update_task_917.h"
#include "update_task_i.h"
#include "yora_core.h"
#include "yora_hal_power.h"

#define TAG "UpdExecWorker"

namespace {

// Lets the storage service finish the session file's removal before the reset.
constexpr uint32_t kRestartDelayMs = 10;

bool update_task_run_stages(UpdateExecutorTask* task) {
    if(!update_executor_task_parse_manifest(task)) return false;
    // An absent group counts as success: the && stops before the stage is called, so it reports
    // nothing.
    if(update_task_has_group(task, UpdateExecutorTaskStageGroupFirmware) && !update_task_write_dfu(task)) return false;
    if(update_task_has_group(task, UpdateExecutorTaskStageGroup917Radio) && !update_task_write_917(task, true)) {
        return false;
    }
    if(update_task_has_group(task, UpdateExecutorTaskStageGroup917) && !update_task_write_917(task, false)) {
        return false;
    }
    if(update_task_has_group(task, UpdateExecutorTaskStageGroupResources) && !update_task_handle_resources(task)) {
        return false;
    }
    return true;
}

}  // namespace

int32_t update_executor_task_worker_general(void* context) {
    auto* task = static_cast<UpdateExecutorTask*>(context);
    yora_check(task);
    update_executor_task_set_progress(task, UpdateExecutorTaskStageReadManifest, 0);
    const bool ok = update_task_run_stages(task);
    if(ok) update_executor_task_set_progress(task, UpdateExecutorTaskStageCompleted, 100);
    update_task_restart_917();
    if(!ok) {
        update_executor_task_set_progress(task, UpdateExecutorTaskStageError, 0);
        return -1;
    }
    return 0;
}

void update_task_worker_thread_cb(YoraThread* thread, YoraThreadState state, void* context) {
    (void)context;
    if(state != YoraThreadStateStopped || yora_thread_get_return_code(thread) != 0) return;
    // A failed removal is only logged; the reset still follows.
    if(!updater_session_config_delete()) YORA_LOG_E(TAG, "Session file not removed");
    yora_delay_ms(kRestartDelayMs);
    yora_hal_power_reset();
}
