/*
 * Carries out one storage request from lookup to release. storage_process_message picks a branch
 * by command; a path request first has its alias replaced and then finds its storage by the first
 * four characters, while a handle request finds it by the entry made at open. Checks come before
 * the backend is called through fs_api. The strings path_aliased and path_storage in the Storage
 * object are scratch shared by these steps, so requests must be served one after another, and a
 * pointer into either holds only until that string is next rewritten.
 */
#include "storage_processing.h"

#include <string.h>

#include "storage_glue.h"
#include "storages/storage_ext_sdmmc.h"
#include "check.h"
#include "log.h"
#include "pubsub.h"
#include "thread.h"
#include "yora_event_flag.h"
#include "yora_string.h"

#define TAG "StorageProcessing"

namespace {

// Tested with &, so one matching bit is enough for an open to count as creating or truncating.
constexpr uint8_t kCreatingOpenModes = FSOM_OPEN_ALWAYS | FSOM_OPEN_APPEND | FSOM_CREATE_NEW | FSOM_CREATE_ALWAYS;

// ST_MAX stands for "no such storage" and has to be refused before it is used as an index.
// *storage is set only with FSE_OK, so callers must look at the result first.
FS_Error storage_get_data(Storage* app, StorageType type, StorageData** storage) {
    if(type >= ST_MAX) return FSE_INVALID_NAME;
    if(app->storage[type].status != StorageStatusOK) return FSE_NOT_READY;
    *storage = &app->storage[type];
    return FSE_OK;
}

// Expects a path whose alias is already replaced: "/data/x" has 'a' where a separator must stand,
// so it comes back as FSE_INVALID_NAME.
FS_Error storage_lookup(Storage* app, const char* path, StorageData** storage) {
    return storage_get_data(app, storage_get_type_by_path(path), storage);
}

// The backend's path for a virtual path: its prefix, then the path without "/ext" or "/bkp".
const char* cstr_storage_path(Storage* app, StorageData* storage, const char* path) {
    if(storage < &app->storage[0] || storage >= &app->storage[ST_MAX]) yora_crash("Invalid storage type");
    yora_string_set_str(app->path_storage, storage->fs_api->storage.prefix(storage));
    // "/ext" is just the four characters of the storage name and gives the bare prefix; "/ext//a"
    // gives the prefix followed by "a".
    if(strlen(path) > 4) {
        const char* rest = path + 4;
        // The prefix ends in '/', the rest starts with one.
        while(*rest == '/') rest++;
        yora_string_cat_str(app->path_storage, rest);
    }
    // Points into app->path_storage: the next call for any path overwrites it, so two backend
    // paths cannot be held at once.
    return yora_string_get_cstr(app->path_storage);
}

// An entry exists from the open until the close removes it, so null means the handle was not
// opened or has been closed. At most one storage can match, because an open is refused while the
// handle still has an entry.
StorageData* storage_get_storage_by_file(Storage* app, File* file) {
    for(auto& storage : app->storage) {
        if(storage_has_file(file, &storage)) return &storage;
    }
    return nullptr;
}

bool storage_mkdir_internal(Storage* app, const char* path) {
    StorageData* storage;
    if(storage_lookup(app, path, &storage) != FSE_OK) return false;
    if(storage->read_only) return false;
    // Stamped before the backend is asked, so a mkdir that fails moves the timestamp too.
    storage_data_timestamp(storage);
    return storage->fs_api->common.mkdir(storage, cstr_storage_path(app, storage, path)) == FSE_OK;
}

// Callers that only want to know whether the path exists pass a null fileinfo. Overwrites
// app->path_storage.
FS_Error storage_stat_internal(Storage* app, const char* path, FileInfo* fileinfo) {
    StorageData* storage;
    FS_Error error = storage_lookup(app, path, &storage);
    if(error != FSE_OK) return error;
    return storage->fs_api->common.stat(storage, cstr_storage_path(app, storage, path), fileinfo);
}

// Whether the path's first component is exactly `alias` ("/data" or "/data/...",
// not "/database"): any longer name is no alias and must not reach the app's folder.
bool storage_path_has_alias(const YoraString* path, const char* alias) {
    if(!yora_string_start_with_str(path, alias)) return false;
    size_t length = strlen(alias);
    // The size is compared first, so the character after the alias is read only when the path is
    // longer than the alias.
    return yora_string_size(path) == length || yora_string_get_char(path, length) == '/';
}

// The folder name of the requesting thread's application: "system" for a
// thread without one.
const char* storage_alias_appid(YoraThreadId thread_id) {
    const char* appid = yora_thread_get_appid(thread_id);
    return appid ? appid : "system";
}

// Rewrites the path in place and leaves one without an alias as it is. For an application "foo",
// "/data/a.txt" becomes "/ext/apps_data/foo/a.txt" and "/assets/b" becomes
// "/ext/apps_assets/foo/b". `create` matters for "/data" only; the assets folder is not made here.
void storage_process_alias(Storage* app, YoraString* path, YoraThreadId thread_id, bool create) {
    if(storage_path_has_alias(path, "/data")) {
        YoraString* app_dir = yora_string_alloc_printf("/ext/apps_data/%s", storage_alias_appid(thread_id));
        // Any stat error leads here, also that of a card that is not ready. The mkdir results are
        // dropped: the path is replaced regardless, and the request itself then meets the error
        // and reports it.
        if(create && storage_stat_internal(app, yora_string_get_cstr(app_dir), nullptr) != FSE_OK) {
            // The parent comes first because it may be missing as well; if it is there already,
            // this call's failure does no harm.
            storage_mkdir_internal(app, "/ext/apps_data");
            storage_mkdir_internal(app, yora_string_get_cstr(app_dir));
        }
        // 5 is the length of "/data"; the rest of the path keeps its leading '/', so the folder
        // name is added without one.
        yora_string_replace_at(path, 0, 5, yora_string_get_cstr(app_dir));
        yora_string_free(app_dir);
    } else if(storage_path_has_alias(path, "/assets")) {
        YoraString* assets_dir = yora_string_alloc_printf("/ext/apps_assets/%s", storage_alias_appid(thread_id));
        // 7 is the length of "/assets".
        yora_string_replace_at(path, 0, 7, yora_string_get_cstr(assets_dir));
        yora_string_free(assets_dir);
    }
}

// The result lives in app->path_aliased, which is emptied when the request ends. With `create`
// set, a missing application folder is made on the way, so requests that only look something up
// pass false.
const char* storage_alias(Storage* app, const char* path, YoraThreadId thread_id, bool create) {
    yora_string_set_str(app->path_aliased, path);
    storage_process_alias(app, app->path_aliased, thread_id, create);
    return yora_string_get_cstr(app->path_aliased);
}

// Whether opening with these modes could change a read-only storage: write
// access, and also any mode that creates or truncates, whatever the access.
bool storage_open_modifies(uint8_t access_mode, uint8_t open_mode) {
    return (access_mode & FSAM_WRITE) || (open_mode & kCreatingOpenModes);
}

// Whether this open changes the storage, so its time is stamped: a read open
// with a creating mode changes it only when it truncates or the file is not
// there yet.
bool storage_open_changes(Storage* app, StorageData* storage, const char* path, uint8_t access_mode, uint8_t open_mode) {
    if((access_mode & FSAM_WRITE) || (open_mode & FSOM_CREATE_ALWAYS)) return true;
    if(!(open_mode & kCreatingOpenModes)) return false;
    // Reached only for a read open that may create. With FSOM_OPEN_ALWAYS on an existing file the
    // stat succeeds and the time stays; if the stat fails, for whatever reason, the open counts as
    // a change.
    return storage->fs_api->common.stat(storage, cstr_storage_path(app, storage, path), nullptr) != FSE_OK;
}

// A handle that still has an entry must be closed before it opens again: a
// second entry would leave the first one's file open and its path held for
// good. The refused request changed the handle's type; the entry's kind is
// what its close must use.
bool storage_handle_still_open(Storage* app, File* file) {
    StorageData* storage = storage_get_storage_by_file(app, file);
    if(!storage) return false;
    file->type = static_cast<FileType>(storage_file_find(storage, file)->type);
    file->error_id = FSE_INVALID_PARAMETER;
    return true;
}

// The checks run before anything is recorded, so a refusal up to the read-only test leaves no
// entry behind. Once the entry is pushed it stays even if the backend cannot open the file: the
// client must close the handle after such a failure too, or its next open with that handle is
// refused.
bool storage_process_file_open(
    Storage* app,
    File* file,
    const char* path,
    uint8_t access_mode,
    uint8_t open_mode) {
    if(storage_handle_still_open(app, file)) return false;
    StorageData* storage;
    file->error_id = storage_lookup(app, path, &storage);
    if(file->error_id != FSE_OK) return false;
    // Compared by virtual path, after alias replacement, so "/data/a" and its full path under
    // "/ext/apps_data" meet as the same file.
    if(storage_path_already_open(path, access_mode, storage)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    if(storage_open_modifies(access_mode, open_mode)) {
        if(storage->read_only) {
            file->error_id = FSE_DENIED;
            return false;
        }
        if(storage_open_changes(app, storage, path, access_mode, open_mode)) storage_data_timestamp(storage);
    }
    storage_push_storage_file(file, path, access_mode, storage);
    // Built after storage_open_changes, whose stat writes to the same buffer.
    const char* backend_path = cstr_storage_path(app, storage, path);
    // FSOM_NONBLOCKING is masked out, so the backend gets only the remaining mode bits.
    return storage->fs_api->file.open(
        storage,
        file,
        backend_path,
        static_cast<FS_AccessMode>(access_mode),
        static_cast<FS_OpenMode>(open_mode & ~FSOM_NONBLOCKING));
}

// Follows the steps of a file open without the read-only check and the timestamp, as listing a
// folder changes nothing. Here too the entry outlives a failed backend open and needs a close.
bool storage_process_dir_open(Storage* app, File* file, const char* path) {
    if(storage_handle_still_open(app, file)) return false;
    StorageData* storage;
    file->error_id = storage_lookup(app, path, &storage);
    if(file->error_id != FSE_OK) return false;
    if(storage_path_already_open(path, 0, storage)) {
        file->error_id = FSE_ALREADY_OPEN;
        return false;
    }
    storage_push_storage_file(file, path, 0, storage);
    return storage->fs_api->dir.open(storage, file, cstr_storage_path(app, storage, path));
}

// Serves both close commands: the type in the handle, not the command, picks the backend call and
// the event. That is why a refused open has to put the entry's type back into the handle.
bool storage_do_close(Storage* app, File* file) {
    StorageData* storage = storage_get_storage_by_file(app, file);
    if(!storage) {
        file->error_id = FSE_INVALID_PARAMETER;
        return false;
    }
    bool result;
    StorageEvent event;
    if(file->type == FileTypeOpenFile) {
        result = storage->fs_api->file.close(storage, file);
        event.type = StorageEventTypeFileClose;
    } else if(file->type == FileTypeOpenDir) {
        result = storage->fs_api->dir.close(storage, file);
        event.type = StorageEventTypeDirClose;
    } else {
        file->error_id = FSE_INVALID_PARAMETER;
        return false;
    }
    // Removed whatever the backend answered, so a close that reports failure still frees the
    // handle and its path.
    storage_pop_storage_file(file, storage);
    // Sent once the entry is gone: when the event goes out, the path is no longer held by this
    // handle.
    yora_pubsub_publish(app->pubsub, &event);
    file->type = FileTypeClosed;
    return result;
}

// The storage holding the handle, or null with FSE_INVALID_PARAMETER in it.
StorageData* storage_of_handle(Storage* app, File* file) {
    StorageData* storage = storage_get_storage_by_file(app, file);
    if(!storage) file->error_id = FSE_INVALID_PARAMETER;
    return storage;
}

// The storage holding the handle when it may be changed; else null with the reason in the handle.
StorageData* storage_of_handle_for_change(Storage* app, File* file) {
    StorageData* storage = storage_of_handle(app, file);
    if(!storage) return nullptr;
    if(storage->read_only) {
        file->error_id = FSE_DENIED;
        return nullptr;
    }
    // Stamped ahead of the backend call, so a write, truncate or sync moves the time even when it
    // then fails.
    storage_data_timestamp(storage);
    return storage;
}

// The open check comes before the read-only one, so a path that is open on a read-only storage
// answers FSE_ALREADY_OPEN, not FSE_DENIED.
FS_Error storage_process_common_remove(Storage* app, const char* path) {
    StorageData* storage;
    FS_Error error = storage_lookup(app, path, &storage);
    if(error != FSE_OK) return error;
    if(storage_path_already_open(path, 0, storage)) return FSE_ALREADY_OPEN;
    if(storage->read_only) return FSE_DENIED;
    storage_data_timestamp(storage);
    return storage->fs_api->common.remove(storage, cstr_storage_path(app, storage, path));
}

// Takes the same steps as storage_mkdir_internal but keeps the reason of a failure for the client.
FS_Error storage_process_common_mkdir(Storage* app, const char* path) {
    StorageData* storage;
    FS_Error error = storage_lookup(app, path, &storage);
    if(error != FSE_OK) return error;
    if(storage->read_only) return FSE_DENIED;
    storage_data_timestamp(storage);
    return storage->fs_api->common.mkdir(storage, cstr_storage_path(app, storage, path));
}

enum class SdOperation { Format, Unmount, Mount };

FS_Error storage_process_sd_operation(Storage* app, const char* path, SdOperation operation) {
    StorageData* storage;
    FS_Error error = storage_lookup(app, path, &storage);
    if(error != FSE_OK) return error;
    if(storage->read_only) return FSE_DENIED;
    switch(operation) {
    case SdOperation::Format:
        error = storage->fs_api->storage.format(storage);
        break;
    case SdOperation::Unmount:
        error = storage->fs_api->storage.unmount(storage);
        break;
    case SdOperation::Mount:
        error = storage->fs_api->storage.mount(storage);
        break;
    }
    // Stamped after the operation and whatever its result, unlike file changes, which are stamped
    // beforehand.
    storage_data_timestamp(storage);
    return error;
}

FS_Error storage_process_sd_info(Storage* app, const char* path, SDInfo* info) {
    StorageData* storage;
    FS_Error error = storage_lookup(app, path, &storage);
    if(error != FSE_OK) return error;
    error = storage->fs_api->storage.info(storage, info);
    storage_data_timestamp(storage);
    return error;
}

// Concerns the card as a whole, so only "/" is accepted; "/ext" gives FSE_INVALID_NAME. One
// read-only storage is enough to refuse it, and all storages are stamped afterwards, even on an
// error.
FS_Error storage_process_make_partitions(Storage* app, const char* path) {
    if(strcmp(path, "/") != 0) return FSE_INVALID_NAME;
    for(auto& storage : app->storage) {
        if(storage.read_only) return FSE_DENIED;
    }
    FS_Error error = storage_ext_mk_partititons();
    for(auto& storage : app->storage) storage_data_timestamp(&storage);
    return error;
}

void strip_trailing_slashes(YoraString* path) {
    // The size test guards the index: "/" shrinks to an empty string and the loop ends there.
    // "/ext//" becomes "/ext".
    while(yora_string_size(path) > 0 && yora_string_get_char(path, yora_string_size(path) - 1) == '/') {
        yora_string_left(path, yora_string_size(path) - 1);
    }
}

// Names are what lies between separators: '/', and '\', which the card
// takes for one too.
bool is_path_separator(char c) {
    return c == '/' || c == '\\';
}

// Runs of separators count once and those at the ends add nothing: "/ext//a/" has two names, "/"
// has none.
size_t path_name_count(const char* p) {
    size_t names = 0;
    for(;;) {
        while(is_path_separator(*p)) p++;
        if(*p == '\0') return names;
        names++;
        while(*p != '\0' && !is_path_separator(*p)) p++;
    }
}

// Bytes the first `names` names of the path take, separators before them included.
size_t path_names_length(const char* path, size_t names) {
    const char* p = path;
    for(; names > 0; names--) {
        while(is_path_separator(*p)) p++;
        while(*p != '\0' && !is_path_separator(*p)) p++;
    }
    return static_cast<size_t>(p - path);
}

bool storage_process_equivalent_path(Storage* app, const SADataCEquivPath& request) {
    YoraString* path1 = yora_string_alloc_set_str(request.path1);
    YoraString* path2 = yora_string_alloc_set_str(request.path2);
    strip_trailing_slashes(path1);
    strip_trailing_slashes(path2);
    // Passed without `create`, so comparing paths makes no folders.
    storage_process_alias(app, path1, request.thread_id, false);
    storage_process_alias(app, path2, request.thread_id, false);
    if(request.check_subdir) {
        // Inside or equal: path2 cut after as many names as path1 has. Cut by
        // names, not bytes: "/ext//a" and "/ext/a." name the folder of "/ext/a/b".
        const size_t names = path_name_count(yora_string_get_cstr(path1));
        // With path1 "/ext/a", path2 "/ext/a/b" is cut to "/ext/a" and matches, while the shorter
        // "/ext" stays whole and does not. Counting has to follow the alias step, because "/data"
        // alone turns into three names.
        yora_string_left(path2, path_names_length(yora_string_get_cstr(path2), names));
    }
    bool result = false;
    StorageType type1 = storage_get_type_by_path(yora_string_get_cstr(path1));
    StorageType type2 = storage_get_type_by_path(yora_string_get_cstr(path2));
    StorageData* storage;
    // Equal types are not enough: two paths of no known storage both give ST_MAX, which
    // storage_get_data refuses. So "/" contains nothing by this test, and a storage that is not
    // ready makes the answer false.
    if(type1 == type2 && storage_get_data(app, type1, &storage) == FSE_OK) {
        // The backend receives the virtual paths here, not ones with its own prefix.
        result = storage->fs_api->common.equivalent_path(yora_string_get_cstr(path1), yora_string_get_cstr(path2));
    }
    yora_string_free(path1);
    yora_string_free(path2);
    return result;
}

// Walks the open entries instead of asking clients. Entries without write access and storages
// marked read-only are skipped, and files stay open. A failed sync is not reported and does not
// keep the remaining files from being synchronised.
void storage_process_shutdown(Storage* app) {
    for(auto& storage : app->storage) {
        if(storage.read_only) continue;
        for(StorageFile* entry = storage.files; entry; entry = entry->next) {
            if(!(entry->access_mode & FSAM_WRITE)) continue;
            storage_data_timestamp(&storage);
            storage.fs_api->file.sync(&storage, entry->file);
        }
    }
    // Cleared only after the loop, so the bit does not drop while files are still waiting for
    // their sync.
    yora_event_flag_clear(app->shutdown_gate, 1);
    YORA_LOG_I(TAG, "Storage shutdown done");
}

}  // namespace

// Exact and case-sensitive: "/ext" and "/ext/a" are ST_EXT, "/extra" is ST_MAX because its fifth
// character is not '/'. The length is tested first so that path[4] is not read beyond a shorter
// string.
StorageType storage_get_type_by_path(const char* path) {
    if(strlen(path) > 4 && path[4] != '/') return ST_MAX;
    if(strncmp(path, "/ext", 4) == 0) return ST_EXT;
    if(strncmp(path, "/bkp", 4) == 0) return ST_BKP;
    return ST_MAX;
}

// Replaces no alias, so the path must start with a storage name. It uses app->path_storage and
// therefore must not run while a request is being served.
FS_Error storage_process_common_fs_info(Storage* app, const char* path, uint64_t* total_space, uint64_t* free_space) {
    StorageData* storage;
    FS_Error error = storage_lookup(app, path, &storage);
    if(error != FSE_OK) return error;
    return storage->fs_api->common.fs_info(storage, cstr_storage_path(app, storage, path), total_space, free_space);
}

// Each branch reads the union member that belongs to its command and writes the matching answer.
// For handle requests the answer alone does not tell why something failed; the reason is in the
// handle's error_id.
void storage_process_message(Storage* app, StorageMessage* message) {
    SAData* data = message->data;
    SAReturn* ret = message->return_data;

    switch(message->command) {
    case StorageCommandFileOpen: {
        // Creates a missing application folder, so a program's first file under "/data" does not
        // fail for want of it.
        const char* path = storage_alias(app, data->fopen.path, data->fopen.thread_id, true);
        ret->bool_value =
            storage_process_file_open(app, data->fopen.file, path, data->fopen.access_mode, data->fopen.open_mode);
        break;
    }
    case StorageCommandFileClose:
    case StorageCommandDirClose:
        ret->bool_value = storage_do_close(app, data->file.file);
        break;
    case StorageCommandFileRead: {
        File* file = data->fread.file;
        StorageData* storage = storage_of_handle(app, file);
        // An unknown handle also gives 0, so a client tells it from a read without data by
        // error_id, which is then FSE_INVALID_PARAMETER.
        ret->uint16_value = storage ? static_cast<uint16_t>(storage->fs_api->file.read(
                                          storage, file, data->fread.buff, data->fread.bytes_to_read))
                                    : 0;
        break;
    }
    case StorageCommandFileWrite: {
        File* file = data->fwrite.file;
        // On a read-only storage this gives null, hence 0 bytes written and FSE_DENIED in the
        // handle.
        StorageData* storage = storage_of_handle_for_change(app, file);
        ret->uint16_value = storage ? static_cast<uint16_t>(storage->fs_api->file.write(
                                          storage, file, data->fwrite.buff, data->fwrite.bytes_to_write))
                                    : 0;
        break;
    }
    case StorageCommandFileSeek: {
        File* file = data->fseek.file;
        StorageData* storage = storage_of_handle(app, file);
        ret->bool_value =
            storage && storage->fs_api->file.seek(storage, file, data->fseek.offset, data->fseek.from_start);
        break;
    }
    case StorageCommandFileTell: {
        StorageData* storage = storage_of_handle(app, data->file.file);
        ret->uint64_value = storage ? storage->fs_api->file.tell(storage, data->file.file) : 0;
        break;
    }
    case StorageCommandFileSize: {
        StorageData* storage = storage_of_handle(app, data->file.file);
        ret->uint64_value = storage ? storage->fs_api->file.size(storage, data->file.file) : 0;
        break;
    }
    case StorageCommandFileEof: {
        StorageData* storage = storage_of_handle(app, data->file.file);
        ret->bool_value = storage && storage->fs_api->file.eof(storage, data->file.file);
        break;
    }
    case StorageCommandFileTruncate: {
        StorageData* storage = storage_of_handle_for_change(app, data->file.file);
        ret->bool_value = storage && storage->fs_api->file.truncate(storage, data->file.file);
        break;
    }
    case StorageCommandFileSync: {
        // Sync follows the rules of a change: it is denied on a read-only storage and moves the
        // timestamp.
        StorageData* storage = storage_of_handle_for_change(app, data->file.file);
        ret->bool_value = storage && storage->fs_api->file.sync(storage, data->file.file);
        break;
    }
    case StorageCommandDirOpen: {
        const char* path = storage_alias(app, data->dopen.path, data->dopen.thread_id, true);
        ret->bool_value = storage_process_dir_open(app, data->dopen.file, path);
        break;
    }
    case StorageCommandDirRead: {
        const SADataDRead& r = data->dread;
        StorageData* storage = storage_of_handle(app, r.file);
        ret->bool_value = storage && storage->fs_api->dir.read(storage, r.file, r.fileinfo, r.name, r.name_length);
        break;
    }
    case StorageCommandDirRewind: {
        StorageData* storage = storage_of_handle(app, data->file.file);
        ret->bool_value = storage && storage->fs_api->dir.rewind(storage, data->file.file);
        break;
    }
    case StorageCommandCommonTimestamp: {
        const char* path = storage_alias(app, data->ctimestamp.path, data->ctimestamp.thread_id, false);
        StorageData* storage;
        ret->error_value = storage_lookup(app, path, &storage);
        if(ret->error_value == FSE_OK) *data->ctimestamp.timestamp = storage_data_get_timestamp(storage);
        break;
    }
    case StorageCommandCommonStat: {
        const char* path = storage_alias(app, data->cstat.path, data->cstat.thread_id, false);
        ret->error_value = storage_stat_internal(app, path, data->cstat.fileinfo);
        break;
    }
    case StorageCommandCommonRemove: {
        const char* path = storage_alias(app, data->path.path, data->path.thread_id, false);
        ret->error_value = storage_process_common_remove(app, path);
        break;
    }
    case StorageCommandCommonMkDir: {
        // The application folder has to exist before a folder such as "/data/logs" can be made
        // inside it.
        const char* path = storage_alias(app, data->path.path, data->path.thread_id, true);
        ret->error_value = storage_process_common_mkdir(app, path);
        break;
    }
    case StorageCommandCommonFSInfo: {
        const SADataCFSInfo& r = data->cfsinfo;
        const char* path = storage_alias(app, r.fs_path, r.thread_id, false);
        StorageData* storage;
        ret->error_value = storage_lookup(app, path, &storage);
        // The read-only flag is filled in as soon as the storage is found, so it is valid even if
        // fs_info then fails; the sizes depend on the backend.
        if(ret->error_value == FSE_OK) {
            *r.is_read_only = storage->read_only;
            ret->error_value = storage->fs_api->common.fs_info(
                storage, cstr_storage_path(app, storage, path), r.total_space, r.free_space);
        }
        break;
    }
    case StorageCommandSDFormat:
    case StorageCommandSDUnmount:
    case StorageCommandSDMount: {
        const char* path = storage_alias(app, data->path.path, data->path.thread_id, false);
        // Only three commands reach this branch, so what is neither format nor unmount is mount.
        SdOperation operation = message->command == StorageCommandSDFormat    ? SdOperation::Format
                                : message->command == StorageCommandSDUnmount ? SdOperation::Unmount
                                                                              : SdOperation::Mount;
        ret->error_value = storage_process_sd_operation(app, path, operation);
        break;
    }
    case StorageCommandSDInfo: {
        const char* path = storage_alias(app, data->sdinfo.path, data->sdinfo.thread_id, false);
        ret->error_value = storage_process_sd_info(app, path, data->sdinfo.info);
        break;
    }
    case StorageCommandSDStatus: {
        const char* path = storage_alias(app, data->path.path, data->path.thread_id, false);
        StorageData* storage;
        // The lookup is the whole answer: FSE_OK, FSE_NOT_READY or FSE_INVALID_NAME, without a
        // call to the backend.
        ret->error_value = storage_lookup(app, path, &storage);
        break;
    }
    case StorageCommandSDMakePartitions: {
        const char* path = storage_alias(app, data->path.path, data->path.thread_id, false);
        ret->error_value = storage_process_make_partitions(app, path);
        break;
    }
    case StorageCommandCommonResolvePath:
        // Works on the client's string directly and leaves return_data alone; a missing
        // application folder is created.
        storage_process_alias(app, data->cresolvepath.path, data->cresolvepath.thread_id, true);
        break;
    case StorageCommandCommonEquivalentPath:
        ret->bool_value = storage_process_equivalent_path(app, data->cequivpath);
        break;
    case StorageCommandBackupReadOnly:
        // Takes effect at once, also for handles already open for writing: their next write is
        // answered with FSE_DENIED.
        app->storage[ST_BKP].read_only = data->readonly.readonly;
        ret->bool_value = true;
        break;
    case StorageCommandCommonShutdown:
        storage_process_shutdown(app);
        break;
    // Leaves return_data as it was but still goes on to the release below, so the client does not
    // wait forever.
    default:
        break;
    }

    // Emptied, not released: the reserved room is reused by the next request.
    yora_string_left(app->path_aliased, 0);
    yora_string_left(app->path_storage, 0);
    // Has to stay the last step: once the bit is set the client may return, and the message, its
    // arguments and the result record vanish with its stack frame.
    yora_event_flag_set(message->lock, 1);
}
