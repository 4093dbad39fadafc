// The update worker: performs a staged update on its own thread ("UpdateWorker")
// and turns everything it does into one stream of progress reports (stage,
// stage percentage, overall percentage weighted by how long each stage takes,
// and a status text). On success it deletes the session file and restarts the
// device; on failure it stops with a status that names the step that failed.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "session_config.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct YoraString YoraString;

typedef enum : uint8_t {
    UpdateExecutorTaskStageProgress = 0,  // only the current stage's percentage changes
    UpdateExecutorTaskStageReadManifest = 1,
    UpdateExecutorTaskStageValidateDFUImage = 2,
    UpdateExecutorTaskStageFlashWrite = 3,
    UpdateExecutorTaskStageFlashValidate = 4,
    UpdateExecutorTaskStage917RadioWrite = 5,
    UpdateExecutorTaskStage917RadioInstall = 6,
    UpdateExecutorTaskStage917Write = 7,
    UpdateExecutorTaskStage917Install = 8,
    UpdateExecutorTaskStageResourcesFileCleanup = 9,
    UpdateExecutorTaskStageResourcesDirCleanup = 10,
    UpdateExecutorTaskStageResourcesFileUnpack = 11,
    UpdateExecutorTaskStageCompleted = 12,
    UpdateExecutorTaskStageError = 13,
    UpdateExecutorTaskStageMAX = 14,
} UpdateExecutorTaskStage;

// A bit set; bit 0 carries no group.
typedef enum : uint8_t {
    UpdateExecutorTaskStageGroupMisc = 0,
    UpdateExecutorTaskStageGroupPrepare = 2,
    UpdateExecutorTaskStageGroupFirmware = 4,
    UpdateExecutorTaskStageGroup917Radio = 8,
    UpdateExecutorTaskStageGroup917 = 16,
    UpdateExecutorTaskStageGroupResources = 32,
} UpdateExecutorTaskStageGroup;

// What an observer may read. Written by the worker thread only, unlocked.
typedef struct {
    UpdateExecutorTaskStage stage;
    uint8_t overall_progress;  // 0..100 over the whole run
    uint8_t stage_progress;    // within the current stage
    YoraString* status;        // stage description or error text
    UpdateExecutorTaskStageGroup groups;
    uint32_t total_progress_points;    // weights of every stage whose group is present
    uint32_t completed_stages_points;  // weights of the present stages before the current one
} UpdateExecutorTaskState;

typedef struct UpdateExecutorTask UpdateExecutorTask;

// Called on the worker thread, synchronously, after every change of stage or
// percentage; `status` stays valid until the next report.
typedef void (*UpdateExecutorTaskProgressCallback)(const char* status, UpdateExecutorTaskStage stage,
                                                   uint8_t overall_progress, void* context);

bool update_executor_task_stage_is_error(UpdateExecutorTaskStage stage);

// Opens the "storage" record and creates the thread; nothing runs yet.
UpdateExecutorTask* update_executor_task_alloc(void);
// Waits for the thread to end, then releases everything.
void update_executor_task_free(UpdateExecutorTask* task);

// One observer; set before start.
void update_executor_task_set_progress_callback(UpdateExecutorTask* task, UpdateExecutorTaskProgressCallback callback,
                                                void* context);
// One process-wide watcher of every report of every worker, told before the
// task's own callback (which may hold the worker for seconds): a run's tools
// (the simulator's summary) read the stages and the failure text through it
// without taking the executor's place. Null removes it.
void update_executor_task_set_report_observer(UpdateExecutorTaskProgressCallback observer, void* context);
// A worker is started once; starting a running one is fatal.
void update_executor_task_start(UpdateExecutorTask* task);
bool update_executor_task_is_running(UpdateExecutorTask* task);
const UpdateExecutorTaskState* update_executor_task_get_state(const UpdateExecutorTask* task);

// The one way stages report. Stage 0 changes only the current stage's
// percentage; an error stage keeps the failed stage's percentage, and any
// error report after the first changes nothing.
void update_executor_task_set_progress(UpdateExecutorTask* task, UpdateExecutorTaskStage stage, uint8_t progress);

// A stage that knows exactly what went wrong names it here before it fails;
// the error report then shows this text instead of the table's for the stage
// and percentage. `text` must outlive the task (a literal).
void update_executor_task_set_error_text(UpdateExecutorTask* task, const char* text);

// The worker's one file handle: closes what it held, logs "Opening file: %s"
// and opens the file for reading (existing only).
bool update_executor_task_open_file(UpdateExecutorTask* task, const YoraString* filename);

// The preparation: target, pointer file, session, manifest, groups, and the
// existence of every file this run will need. False at the first failure,
// with the stage percentage placed so that the error text names it.
bool update_executor_task_parse_manifest(UpdateExecutorTask* task);

// The error table's text for a failure at this stage and percentage, or
// "Unknown error".
const char* update_task_get_error_message(UpdateExecutorTaskStage stage, uint8_t percent);

// The worker body: 0 on success, -1 on failure.
int32_t update_executor_task_worker_general(void* context);

#ifdef __cplusplus
}
#endif
