// The resources stage: the files and then the folders that the installed
// resource manifest lists are removed from /ext, and the update's archive is
// unpacked there. The archive is read through once before anything is
// removed, so a damaged one leaves the old resources in place.
#include "manifest.h"
#include "path.h"
#include "tar_archive.h"
#include "update_task_i.h"
#include "update_task_resources.h"
#include "yora_core.h"

#define TAG "UpdExecTask"

namespace {

constexpr const char* kResourcesRoot = "/ext";
constexpr const char* kInstalledManifest = "/ext/Manifest";

struct TarUnpackProgress {
    UpdateExecutorTask* update_task;
    TarArchive* archive;
};

void remove_resource(UpdateExecutorTask* task, const YoraString* name, bool is_directory) {
    // The reader hands out only names that stay below the root.
    YoraString* path = yora_string_alloc();
    path_concat(kResourcesRoot, yora_string_get_cstr(name), path);
    if(is_directory) {
        YORA_LOG_D(TAG, "Removing folder %s", yora_string_get_cstr(path));
    } else {
        YORA_LOG_D(TAG, "Removing %s", yora_string_get_cstr(path));
    }
    const FS_Error error = storage_common_remove(task->storage, yora_string_get_cstr(path));
    if(error != FSE_OK && error != FSE_EXIST) {
        YORA_LOG_E(TAG, "%s remove failed, cause %s", yora_string_get_cstr(path), storage_error_get_desc(error));
    }
    yora_string_free(path);
}

}  // namespace

uint8_t update_task_unpack_percent(int32_t position, int32_t size) {
    // 64 bits: 100 x position overflows 32 bits for archives above ~21 MB.
    if(position < 0 || size < 0) return 0;
    return uint8_t(uint64_t(position) * 100 / (uint64_t(size) + 1));
}

bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context) {
    (void)name;
    (void)is_directory;
    auto* progress = static_cast<TarUnpackProgress*>(context);
    int32_t position = 0;
    int32_t size = 0;
    tar_archive_get_read_progress(progress->archive, &position, &size);
    update_executor_task_set_progress(progress->update_task, UpdateExecutorTaskStageProgress,
                                      update_task_unpack_percent(position, size));
    return true;
}

void update_task_cleanup_resources(UpdateExecutorTask* task) {
    ResourceManifestReader* reader = resource_manifest_reader_alloc(task->storage);
    YORA_LOG_D(TAG, "Cleaning up old manifest");
    if(!resource_manifest_reader_open(reader, kInstalledManifest)) {
        YORA_LOG_W(TAG, "No existing manifest");
        resource_manifest_reader_free(reader);
        return;
    }

    uint32_t file_count = 1;
    uint32_t dir_count = 1;
    for(ResourceManifestEntry* e; (e = resource_manifest_reader_next(reader));) {
        if(e->type == ResourceManifestEntryTypeFile) file_count++;
        if(e->type == ResourceManifestEntryTypeDirectory) dir_count++;
    }
    resource_manifest_rewind(reader);

    update_executor_task_set_progress(task, UpdateExecutorTaskStageResourcesFileCleanup, 0);
    uint32_t files_done = 0;
    for(ResourceManifestEntry* e; (e = resource_manifest_reader_next(reader));) {
        if(e->type != ResourceManifestEntryTypeFile) continue;
        update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress,
                                          uint8_t(uint64_t(files_done++) * 100 / file_count));
        remove_resource(task, e->name, false);
    }

    update_executor_task_set_progress(task, UpdateExecutorTaskStageResourcesDirCleanup, 0);
    uint32_t dirs_done = 0;
    // Parents come before children in the manifest: backwards, children go first.
    for(ResourceManifestEntry* e; (e = resource_manifest_reader_previous(reader));) {
        if(e->type != ResourceManifestEntryTypeDirectory) continue;
        update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress,
                                          uint8_t(uint64_t(dirs_done++) * 100 / dir_count));
        remove_resource(task, e->name, true);
    }
    resource_manifest_reader_free(reader);
}

bool update_task_handle_resources(UpdateExecutorTask* task) {
    yora_check(task);
    const YoraString* archive_path = update_task_manifest_path(task, UpdateManifestPathResources);
    if(!update_task_has_group(task, UpdateExecutorTaskStageGroupResources)) return true;
    TarArchive* archive = tar_archive_alloc(task->storage);

    // Entered before the archive is opened and checked, so that a failure
    // there names the resources stage rather than the stage that ran before.
    update_executor_task_set_progress(task, UpdateExecutorTaskStageResourcesFileCleanup, 0);
    bool ok = tar_archive_open(archive, yora_string_get_cstr(archive_path), TarOpenModeRead);
    if(!ok) {
        YORA_LOG_E(TAG, "Cannot open resources archive %s", yora_string_get_cstr(archive_path));
        update_executor_task_set_error_text(task, "Resources archive not readable");
    } else if(!tar_archive_check(archive)) {
        YORA_LOG_E(TAG, "Resources archive %s is damaged, old resources kept", yora_string_get_cstr(archive_path));
        update_executor_task_set_error_text(task, "Resources archive damaged");
        ok = false;
    }

    if(ok) {
        update_task_cleanup_resources(task);
        update_executor_task_set_progress(task, UpdateExecutorTaskStageResourcesFileUnpack, 0);
        TarUnpackProgress progress = {task, archive};
        tar_archive_set_file_callback(archive, update_task_resource_unpack_cb, &progress);
        ok = tar_archive_unpack_to(archive, kResourcesRoot, nullptr);
        // The callback runs before each entry and stays below 100; the last
        // entry is written now.
        if(ok) update_executor_task_set_progress(task, UpdateExecutorTaskStageProgress, 100);
    }
    tar_archive_free(archive);
    return ok;
}
