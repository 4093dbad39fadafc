// The co-processor stages of the update worker: the radio stack or the
// application firmware, sent through the bootloader session with up to
// three attempts at falling rates.
#include "check.h"
#include "log.h"
#include "sl_updater.h"
#include "update_task_917.h"
#include "update_task_i.h"
#include "yora_hal_power.h"
#include "yora_string.h"

#define TAG "UpdExecTask"

namespace {

// The attempt number is also the baud throttle, so the three attempts run at 921600, 460800 and
// 230400 baud.
constexpr int kAttempts = 3;
constexpr uint8_t kStackInstallTimeoutSeconds = 30;
constexpr uint8_t kFirmwareInstallTimeoutSeconds = 15;

// A retry starts its upload from 0 again, and after a failed install it runs
// while the install stage is showing: the bar holds its place instead of falling
// back, and moves again once the retry passes what was shown.
void update_task_report_rising(UpdateExecutorTask* task, UpdateExecutorTaskStage stage, uint8_t percentage) {
    // With 60 shown, a retry's 10 is dropped and its 60 is the first value let through. A
    // different stage is accepted at any percentage.
    if(task->state.stage == stage && percentage < task->state.stage_progress) return;
    update_executor_task_set_progress(task, stage, percentage);
}

bool update_task_stage_is_917_install(UpdateExecutorTaskStage stage) {
    return stage == UpdateExecutorTaskStage917RadioInstall || stage == UpdateExecutorTaskStage917Install;
}

void update_task_sl_updater_progress_callback(SlUpdaterProgressPhase phase, uint8_t percentage, void* context) {
    yora_check(context);
    UpdateExecutorTask* task = static_cast<UpdateExecutorTask*>(context);
    switch(phase) {
    case SlUpdaterProgressPhaseUploading:
        // During a retry after a failed install, upload figures are ignored altogether; letting
        // them through would show upload progress as install progress.
        if(update_task_stage_is_917_install(task->state.stage)) break;
        update_task_report_rising(task, task->state.stage, percentage);
        break;
    case SlUpdaterProgressPhaseAwaitingInstall:
        // The first report of this phase moves the matching write stage to its install stage at 0.
        // Later reports, and those of a retry, find the install stage already set and only raise
        // the percentage.
        if(task->state.stage == UpdateExecutorTaskStage917RadioWrite) {
            update_executor_task_set_progress(task, UpdateExecutorTaskStage917RadioInstall, 0);
        } else if(task->state.stage == UpdateExecutorTaskStage917Write) {
            update_executor_task_set_progress(task, UpdateExecutorTaskStage917Install, 0);
        }
        update_task_report_rising(task, task->state.stage, percentage);
        break;
    default:
        break;
    }
}

}  // namespace

extern "C" {

bool update_task_write_917(UpdateExecutorTask* task, bool use_stack_image) {
    const char* name = use_stack_image ? "917 NWP" : "917 FW";
    const YoraString* path =
        update_task_manifest_path(task, use_stack_image ? UpdateManifestPath917Radio : UpdateManifestPath917);
    YORA_LOG_I(TAG, "Starting %s update from: %s", name, yora_string_get_cstr(path));
    update_executor_task_set_progress(
        task, use_stack_image ? UpdateExecutorTaskStage917RadioWrite : UpdateExecutorTaskStage917Write, 0);
    // One session object serves all attempts, as sl_updater_run clears what the last one left. The
    // task is its callback context and has to stay valid until the session is freed.
    SlUpdater* session = sl_updater_alloc();
    sl_updater_set_progress_callback(session, update_task_sl_updater_progress_callback, task);
    bool ok = false;
    for(int attempt = 0; attempt < kAttempts; ++attempt) {
        YORA_LOG_I(TAG, "Attempt %d/%d for %s update (baud_throttle_ratio: %d)", attempt + 1, kAttempts, name,
                   attempt);
        const SlUpdaterStatus status =
            sl_updater_run(session, yora_string_get_cstr(path), use_stack_image,
                           use_stack_image ? kStackInstallTimeoutSeconds : kFirmwareInstallTimeoutSeconds,
                           uint8_t(attempt));
        if(status == SlUpdaterStatusOk) {
            YORA_LOG_I(TAG, "%s flashed", name);
            ok = true;
            break;
        }
        // A slower line cannot help when the image does not open, so the remaining attempts are
        // skipped.
        if(status == SlUpdaterStatusFileNotFound) break;
        YORA_LOG_W(TAG, "%s update attempt %d failed", name, attempt + 1);
        if(attempt == kAttempts - 1) YORA_LOG_E(TAG, "%s update failed after all retries", name);
    }
    sl_updater_free(session);
    if(ok) {
        // The success verdict can arrive well before the install timer has run out, so the bar is
        // filled here. After a failure it stays where it was.
        update_executor_task_set_progress(
            task, use_stack_image ? UpdateExecutorTaskStage917RadioInstall : UpdateExecutorTaskStage917Install, 100);
    }
    return ok;
}

// Makes the same reset call that ends a bootloader session, without opening the serial port.
void update_task_restart_917(void) {
    yora_hal_power_reset_917(false);
}

}  // extern "C"
