/*
 * Holds the update task's life cycle, its progress accounting and the preparation that reads the
 * manifest and selects the stages to run. The worker reports through
 * update_executor_task_set_progress, which updates the task's state and then calls the listeners
 * on the same thread. Preparation has to come first, because it sets the groups and the total that
 * the overall percentage is computed from. The percentage reached within a stage also selects the
 * error text, so reports must precede the steps they describe.
 */
#include "update_task.h"

#include <stdlib.h>

#include "update_task_i.h"
#include "yora_core.h"
#include "yora_hal_version.h"

#define TAG "UpdExecWorker"

namespace {

constexpr uint32_t kWorkerStackSize = 5120;

// Shared by all tasks and called before a task's own callback.
UpdateExecutorTaskProgressCallback report_observer = nullptr;
void* report_observer_context = nullptr;

// Matches a failure by the stage it happened in and how far that stage had got; both bounds are
// inclusive.
struct UpdateTaskErrorDetail {
    UpdateExecutorTaskStage stage;
    uint8_t percent_min;
    uint8_t percent_max;
    const char* descr;
};

// The preparation places its percentages so that each failure lands in its row.
constexpr UpdateTaskErrorDetail update_task_error_detail[] = {
    {UpdateExecutorTaskStageReadManifest, 0, 9, "HW version mismatch"},
    {UpdateExecutorTaskStageReadManifest, 10, 19, "Manifest pointer error"},
    {UpdateExecutorTaskStageReadManifest, 20, 34, "Manifest load error"},
    {UpdateExecutorTaskStageReadManifest, 35, 44, "Invalid manifest"},
    {UpdateExecutorTaskStageReadManifest, 55, 64, "No DFU file"},
    {UpdateExecutorTaskStageReadManifest, 65, 74, "No 917 FW file"},
    {UpdateExecutorTaskStageReadManifest, 75, 84, "No NWP FW file"},
    {UpdateExecutorTaskStageReadManifest, 85, 100, "No Resources file"},
    {UpdateExecutorTaskStage917Write, 0, 100, "917 FW write error"},
    {UpdateExecutorTaskStage917Install, 0, 100, "917 FW install error"},
    {UpdateExecutorTaskStage917RadioWrite, 0, 100, "NWP write error"},
    {UpdateExecutorTaskStage917RadioInstall, 0, 100, "NWP install error"},
    {UpdateExecutorTaskStageValidateDFUImage, 0, 0, "Failed to open DFU file"},
    {UpdateExecutorTaskStageValidateDFUImage, 1, 97, "DFU file read error"},
    {UpdateExecutorTaskStageValidateDFUImage, 98, 100, "DFU file CRC mismatch"},
    {UpdateExecutorTaskStageFlashWrite, 0, 100, "Flash write error"},
    {UpdateExecutorTaskStageFlashValidate, 0, 100, "Flash compare error"},
    {UpdateExecutorTaskStageResourcesFileCleanup, 0, 100, "SD cleanup error"},
    {UpdateExecutorTaskStageResourcesDirCleanup, 0, 100, "SD rmdir error"},
    {UpdateExecutorTaskStageResourcesFileUnpack, 0, 100, "SD unpack error"},
};

// Sum of the weights of the present stages before the current one.
uint32_t update_task_calc_completed_stages(const UpdateExecutorTask* task) {
    uint32_t points = 0;
    // Stage values index the weight table, so the two must keep the same order. With firmware and
    // resources chosen, the first resources row at index 9 has 13 + 8 + 7 = 28 points before it;
    // the radio and 917 rows between are skipped.
    for(int stage = 0; stage < task->state.stage; ++stage) {
        if(update_task_stage_progress[stage].group & task->state.groups) points += update_task_stage_progress[stage].weight;
    }
    return points;
}

// Firmware and resources together give 28 + 108 = 136. The Misc rows count only if the mask
// includes that group.
uint32_t update_task_calc_total_points(UpdateExecutorTaskStageGroup groups) {
    uint32_t points = 0;
    for(const UpdateTaskStageProgress& row : update_task_stage_progress) {
        if(row.group & groups) points += row.weight;
    }
    return points;
}

// Moves the percentage within the current stage, so a failure right after it is looked up under
// that stage and percentage.
void report_preparation(UpdateExecutorTask* task, uint8_t percent) {
    update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, percent);
}

struct NeededFile {
    UpdateExecutorTaskStageGroup group;
    UpdateManifestPath path;
    // Must fall within the file's own row of the error table: 55 lies in 55 to 64, which reads "No
    // DFU file".
    uint8_t percent;
};

// Checked in this order, each at its own percentage of the error table.
constexpr NeededFile kNeededFiles[] = {
    {UpdateExecutorTaskStageGroupFirmware, UpdateManifestPathDfu, 55},
    {UpdateExecutorTaskStageGroup917, UpdateManifestPath917, 65},
    {UpdateExecutorTaskStageGroup917Radio, UpdateManifestPath917Radio, 75},
    {UpdateExecutorTaskStageGroupResources, UpdateManifestPathResources, 90},
};

}  // namespace

// One row per stage, in enum order: the group that brings the stage in, and its share of the
// overall progress. Only the ratio to the chosen groups' total matters, so the weights need not
// add up to 100.
const UpdateTaskStageProgress update_task_stage_progress[UpdateExecutorTaskStageMAX] = {
    {UpdateExecutorTaskStageGroupMisc, 0},       {UpdateExecutorTaskStageGroupPrepare, 0},
    {UpdateExecutorTaskStageGroupFirmware, 13},  {UpdateExecutorTaskStageGroupFirmware, 8},
    {UpdateExecutorTaskStageGroupFirmware, 7},   {UpdateExecutorTaskStageGroup917Radio, 149},
    {UpdateExecutorTaskStageGroup917Radio, 52},  {UpdateExecutorTaskStageGroup917, 54},
    {UpdateExecutorTaskStageGroup917, 19},       {UpdateExecutorTaskStageGroupResources, 21},
    {UpdateExecutorTaskStageGroupResources, 14}, {UpdateExecutorTaskStageGroupResources, 73},
    {UpdateExecutorTaskStageGroupMisc, 1},       {UpdateExecutorTaskStageGroupMisc, 1},
};

// Indexed by stage like the weights above, so a new stage needs a row in both tables at the same
// place.
const char* const update_task_stage_descr[UpdateExecutorTaskStageMAX] = {
    "...",
    "Loading update manifest",
    "Checking DFU file",
    "Writing flash",
    "Validating flash",
    "Writing 917 Radio FW",
    "Installing 917 Radio FW",
    "Writing 917 FW",
    "Installing 917 FW",
    "Cleaning up files",
    "Cleaning up folders",
    "Extracting resources",
    "Restarting...",
    "Error",
};

// Relies on the enum placing the error stages after Completed.
bool update_executor_task_stage_is_error(UpdateExecutorTaskStage stage) {
    return stage > UpdateExecutorTaskStageCompleted;
}

// The first matching row wins: a manifest failure at 25 falls in 20 to 34 and gives "Manifest load
// error". Manifest percentages 45 to 54 have no row, but the preparation has no failing exit while
// it stands there.
const char* update_task_get_error_message(UpdateExecutorTaskStage stage, uint8_t percent) {
    for(const UpdateTaskErrorDetail& row : update_task_error_detail) {
        if(row.stage == stage && percent >= row.percent_min && percent <= row.percent_max) return row.descr;
    }
    return "Unknown error";
}

// Works in two ways. A named stage switches the state and the status text;
// UpdateExecutorTaskStageProgress only moves the percentage within the current stage. Either way
// the overall percentage is worked out next and the listeners are called, except for an error
// after an earlier error, which is dropped without a report.
void update_executor_task_set_progress(UpdateExecutorTask* task, UpdateExecutorTaskStage stage, uint8_t progress) {
    yora_check(task);
    UpdateExecutorTaskState& state = task->state;
    if(stage != UpdateExecutorTaskStageProgress) {
        YORA_LOG_I(TAG, "Stage %d, progress %d", stage, progress);
        if(update_executor_task_stage_is_error(stage)) {
            // The first failure's text stays on screen.
            if(update_executor_task_stage_is_error(state.stage)) return;
            // Read before state.stage is overwritten below, so the message names the stage that
            // failed and not the error stage. A text set by the worker takes precedence over the
            // table.
            const char* text = task->error_text ? task->error_text
                                                : update_task_get_error_message(state.stage, state.stage_progress);
            yora_string_printf(state.status, "%s\n#[%d-%d]", text, state.stage, state.stage_progress);
        } else {
            yora_string_set_str(state.status, update_task_stage_descr[stage]);
        }
        state.stage = stage;
        // Error and Completed stages keep the points reached so far.
        if(stage >= UpdateExecutorTaskStageReadManifest && stage <= UpdateExecutorTaskStageResourcesFileUnpack) {
            state.completed_stages_points = update_task_calc_completed_stages(task);
        }
        // An error keeps the percentage at which the stage broke off, which the status text also
        // shows.
        if(!update_executor_task_stage_is_error(stage)) state.stage_progress = progress;
    } else {
        state.stage_progress = progress;
    }

    // The total is 0 until the preparation has chosen the groups, and stays 0 if none is chosen;
    // showing 1 also avoids dividing by zero.
    if(state.total_progress_points == 0) {
        state.overall_progress = 1;
    } else if(stage <= UpdateExecutorTaskStageResourcesFileUnpack) {
        // Uses the stage held in the state, because the argument may be only the progress marker.
        // With a total of 136, flash writing (weight 8, 13 points done) at 50 gives 13 + 4 = 17
        // points, and 1700 / 136 rounds down to 12.
        const uint32_t weight = update_task_stage_progress[state.stage].weight;
        const uint32_t points = state.completed_stages_points + uint32_t(progress) * weight / 100;
        const uint32_t overall = points * 100 / state.total_progress_points;
        // Capped before the narrowing, as a progress above 100 could push the sum past the total.
        state.overall_progress = uint8_t(overall > 100 ? 100 : overall);
    }

    // Listeners get a pointer into the task's own status string, whose text the next stage change
    // rewrites; one that needs it for longer must copy it.
    if(report_observer) {
        report_observer(yora_string_get_cstr(state.status), state.stage, state.overall_progress,
                        report_observer_context);
    }
    if(task->status_change_callback) {
        task->status_change_callback(yora_string_get_cstr(state.status), state.stage, state.overall_progress,
                                     task->status_change_callback_context);
    }
}

// Keeps the pointer, not a copy, so the text must stay valid until the failure is reported. Null
// goes back to the table's message.
void update_executor_task_set_error_text(UpdateExecutorTask* task, const char* text) {
    yora_check(task);
    task->error_text = text;
}

// A group is included only if the session asks for it and the manifest names a file for it. The
// manifest must be loaded already, since its paths are read here.
UpdateExecutorTaskStageGroup update_task_get_task_groups(UpdateExecutorTask* task) {
    yora_check(task);
    struct Choice {
        // A pointer to member, so one loop can test a different flag of the session config for
        // each row.
        bool UpdaterSessionConfig::*chosen;
        UpdateManifestPath path;
        UpdateExecutorTaskStageGroup group;
    };
    static constexpr Choice kChoices[] = {
        {&UpdaterSessionConfig::do_update_u5_firmware, UpdateManifestPathDfu, UpdateExecutorTaskStageGroupFirmware},
        {&UpdaterSessionConfig::do_update_917_firmware, UpdateManifestPath917, UpdateExecutorTaskStageGroup917},
        {&UpdaterSessionConfig::do_update_917_radio_stack, UpdateManifestPath917Radio,
         UpdateExecutorTaskStageGroup917Radio},
        {&UpdaterSessionConfig::do_update_resources, UpdateManifestPathResources,
         UpdateExecutorTaskStageGroupResources},
    };
    // Misc is left out, so the weights of the closing stages do not enter the total.
    unsigned groups = UpdateExecutorTaskStageGroupPrepare;
    for(const Choice& c : kChoices) {
        if(task->session_config.*c.chosen && !yora_string_empty(update_task_manifest_path(task, c.path))) {
            groups |= c.group;
        }
    }
    return UpdateExecutorTaskStageGroup(groups);
}

bool update_task_has_group(const UpdateExecutorTask* task, UpdateExecutorTaskStageGroup group) {
    return (task->state.groups & group) != 0;
}

// Looks the path up in the loaded manifest; the preparation checks that there is one before its
// first call.
const YoraString* update_task_manifest_path(const UpdateExecutorTask* task, UpdateManifestPath path) {
    return updater_manifest_get_path(update_config_get_manifest(task->config), path);
}

// Reads the pointer file, then the session config and the manifest, then selects the groups and
// checks their files. Each step first reports a percentage from its row of the error table, so
// when this returns false the caller's error report finds the right text. It does not report the
// error itself.
bool update_executor_task_parse_manifest(UpdateExecutorTask* task) {
    yora_check(task);
    UpdateExecutorTaskState& state = task->state;
    state.stage_progress = 0;
    state.overall_progress = 0;
    state.total_progress_points = 0;
    state.completed_stages_points = 0;
    // Starts from a neutral mask, so groups left from an earlier run add no points while the
    // manifest is being read.
    state.groups = UpdateExecutorTaskStageGroupMisc;
    update_executor_task_set_progress(task, UpdateExecutorTaskStageReadManifest, 0);

    report_preparation(task, 5);
    // A mismatch stops here at 5, within the 0 to 9 row, before any file is read.
    if(!yora_hal_version_check_target_match()) return false;

    report_preparation(task, 15);
    YoraString* manifest_path = yora_string_alloc();
    const bool pointer_read = update_config_read_pointer_file(task->storage, manifest_path);
    // The session config is loaded only once the pointer file has been read, and before the groups
    // are chosen from its flags.
    if(pointer_read) updater_session_config_load(&task->session_config);

    bool ok = pointer_read;
    if(ok) {
        report_preparation(task, 25);
        ok = update_config_load(task->config, yora_string_get_cstr(manifest_path)) == UpdateConfigValidationOK;
    }
    // Released before the result is tested, so success and failure both free it.
    yora_string_free(manifest_path);
    if(!ok) return false;

    report_preparation(task, 35);
    if(!update_config_get_manifest(task->config)) return false;

    report_preparation(task, 45);
    // The groups must be set before the total, which sums the weights of exactly these groups.
    state.groups = update_task_get_task_groups(task);
    state.total_progress_points = update_task_calc_total_points(state.groups);

    for(const NeededFile& needed : kNeededFiles) {
        report_preparation(task, needed.percent);
        // The group is tested first, so a file missing for a group that was not chosen is no
        // failure. The percentage is reported even for skipped groups.
        if(update_task_has_group(task, needed.group) &&
           !update_task_check_file_exists(task, update_task_manifest_path(task, needed.path))) {
            return false;
        }
    }
    report_preparation(task, 100);
    return true;
}

// The task has a single file object, so whatever it had open is closed first. A file that does not
// exist is not created; the call returns false.
bool update_executor_task_open_file(UpdateExecutorTask* task, const YoraString* filename) {
    yora_check(task);
    yora_check(filename);
    update_task_close_file(task);
    YORA_LOG_I(TAG, "Opening file: %s", yora_string_get_cstr(filename));
    return storage_file_open(task->file, yora_string_get_cstr(filename), FSAM_READ, FSOM_OPEN_EXISTING);
}

// Does nothing when no file is open, so it can be called at any point, as the open and free
// functions do.
void update_task_close_file(UpdateExecutorTask* task) {
    yora_check(task);
    if(storage_file_is_open(task->file)) storage_file_close(task->file);
}

bool update_task_check_file_exists(UpdateExecutorTask* task, const YoraString* filename) {
    yora_check(task);
    return storage_file_exists(task->storage, yora_string_get_cstr(filename));
}

// Declared here because the allocation below registers it as the thread's state callback.
void update_task_worker_thread_cb(YoraThread* thread, YoraThreadState state, void* context);

// Zeroed memory leaves the callback and the error text null, so reports work before a listener is
// set. The thread is created but not started, which leaves room to register the callback first.
UpdateExecutorTask* update_executor_task_alloc(void) {
    auto* task = static_cast<UpdateExecutorTask*>(calloc(1, sizeof(UpdateExecutorTask)));
    task->state.status = yora_string_alloc();
    task->config = update_config_alloc();
    task->storage = static_cast<Storage*>(yora_record_open(RECORD_STORAGE));
    task->file = storage_file_alloc(task->storage);
    task->thread = yora_thread_alloc_ex("UpdateWorker", kWorkerStackSize, update_executor_task_worker_general, task);
    yora_thread_set_state_callback(task->thread, update_task_worker_thread_cb);
    yora_thread_set_state_context(task->thread, task);
    return task;
}

// Waits for the worker to end before releasing anything, because the thread uses the file, the
// config and the status string. The call therefore blocks for as long as the worker runs.
void update_executor_task_free(UpdateExecutorTask* task) {
    yora_check(task);
    yora_thread_join(task->thread);
    yora_thread_free(task->thread);
    update_task_close_file(task);
    // Freed before the storage record is closed, since the file object was made from that record.
    storage_file_free(task->file);
    update_config_free(task->config);
    yora_string_free(task->state.status);
    yora_record_close(RECORD_STORAGE);
    free(task);
}

// Callback and context are two separate writes without a lock; the executor sets them before it
// starts the worker. A null callback turns reporting off.
void update_executor_task_set_progress_callback(UpdateExecutorTask* task, UpdateExecutorTaskProgressCallback callback,
                                                void* context) {
    yora_check(task);
    task->status_change_callback = callback;
    task->status_change_callback_context = context;
}

// Null removes the observer. It takes no task, as it applies to them all.
void update_executor_task_set_report_observer(UpdateExecutorTaskProgressCallback observer, void* context) {
    report_observer = observer;
    report_observer_context = context;
}

void update_executor_task_start(UpdateExecutorTask* task) {
    yora_check(task);
    // Starting a task whose thread has not stopped is treated as a programming error and fails the
    // check.
    yora_check(yora_thread_get_state(task->thread) == YoraThreadStateStopped);
    yora_thread_start(task->thread);
}

bool update_executor_task_is_running(UpdateExecutorTask* task) {
    yora_check(task);
    // True only in the Running state; any other thread state answers false.
    return yora_thread_get_state(task->thread) == YoraThreadStateRunning;
}

// Gives a view of the live state, not a snapshot: the fields change with later reports, and the
// pointer ends with the task.
const UpdateExecutorTaskState* update_executor_task_get_state(const UpdateExecutorTask* task) {
    yora_check(task);
    return &task->state;
}
