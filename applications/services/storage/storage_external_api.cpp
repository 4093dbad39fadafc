// Client side of the storage service: each call posts one request and sleeps
// until the service has answered it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "storage.h"
#include "storage_i.h"
#include "check.h"
#include "log.h"
#include "pubsub.h"
#include "thread.h"
#include "yora_event_flag.h"
#include "yora_message_queue.h"
#include "yora_string.h"

#define TAG "StorageApi"

namespace {

// The count a request returns is 16 bits wide, so 65535 bytes is the most one request can report.
// A larger value here would be cut off by the cast in storage_file_transfer.
constexpr size_t kMaxTransferChunk = UINT16_MAX;
// Handles are logged as offsets into the device's RAM.
constexpr uintptr_t kRamStart = 0x20000000;

// For log output only, so the result must not be dereferenced. Values below kRamStart wrap around:
// with 32-bit pointers a file_id of 0 prints as 0xE0000000.
const void* ram_offset(uintptr_t value) {
    return reinterpret_cast<const void*>(value - kRamStart);
}

// The message points at data and ret on the caller's stack, which stay valid only because this
// function does not return before the service answers. A time limit on the wait would let the
// service write into a dead stack frame. Each request has an event flag of its own, so threads
// calling at the same time cannot wake each other.
void storage_send_request(Storage* storage, StorageCommand command, SAData* data, SAReturn* ret) {
    YoraEventFlag* lock = yora_event_flag_alloc();
    StorageMessage message = {lock, static_cast<uint8_t>(command), data, ret};
    // A full queue makes the caller wait here instead of failing. Any other outcome must stop at
    // the check, since the wait below would never end for a request that was not queued.
    yora_check(yora_message_queue_put(storage->message_queue, &message, YoraWaitForever) == YoraStatusOk);
    yora_event_flag_wait(lock, 1, YoraFlagWaitAny, YoraWaitForever);
    yora_event_flag_free(lock);
}

// Stops a null handle, or one without a storage, before anything is queued.
Storage* storage_of(File* file) {
    yora_check(file);
    yora_check(file->storage);
    return file->storage;
}

// Serves the commands that need nothing but the handle. ret starts zeroed, and the caller must
// read the field that belongs to its command, such as uint64_value for a size and bool_value for a
// close.
SAReturn storage_file_request(File* file, StorageCommand command) {
    Storage* storage = storage_of(file);
    SAData data = {};
    data.file.file = file;
    SAReturn ret = {};
    storage_send_request(storage, command, &data, &ret);
    return ret;
}

FS_Error storage_path_request(Storage* storage, StorageCommand command, const char* path) {
    yora_check(storage);
    SAData data = {};
    data.path.path = path;
    // The id has to be taken here, on the calling thread. The /data and /assets aliases differ per
    // application, and the service works on its own thread, where the current id would be its own.
    data.path.thread_id = yora_thread_get_current_id();
    SAReturn ret = {};
    storage_send_request(storage, command, &data, &ret);
    return ret.error_value;
}

bool storage_file_open_once(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    Storage* storage = storage_of(file);
    SAData data = {};
    // Both modes travel as single bytes, so a mode flag above bit 7 would be lost here.
    data.fopen = {file, path, static_cast<uint8_t>(access_mode), static_cast<uint8_t>(open_mode),
                  yora_thread_get_current_id()};
    SAReturn ret = {};
    // Set before the request because storage_push_storage_file copies the type from the handle
    // into the service's entry. It is not reset here after a refusal, so storage_file_free still
    // sees the handle as open.
    file->type = FileTypeOpenFile;
    storage_send_request(storage, StorageCommandFileOpen, &data, &ret);
    return ret.bool_value;
}

bool storage_dir_open_once(File* file, const char* path) {
    Storage* storage = storage_of(file);
    SAData data = {};
    data.dopen = {file, path, yora_thread_get_current_id()};
    SAReturn ret = {};
    // As with files, the type must be in place before the service sees the handle. It later makes
    // storage_file_free choose the directory close.
    file->type = FileTypeOpenDir;
    storage_send_request(storage, StorageCommandDirOpen, &data, &ret);
    return ret.bool_value;
}

void storage_close_detector_callback(const void* message, void* context) {
    yora_check(context);
    const auto* event = static_cast<const StorageEvent*>(message);
    // Only a close can release a path, so mount and unmount events do not wake the waiting opener.
    if(event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        yora_event_flag_set(static_cast<YoraEventFlag*>(context), 1);
    }
}

// Repeats the open while the path is held elsewhere, waking on every close.
// The subscription comes first so a close between a refusal and the wait is not missed.
template <typename OpenOnce>
bool storage_open_waiting_for_close(File* file, OpenOnce&& open_once) {
    // Each waiting opener has its own flag, so one close wakes all of them. Those that are refused
    // again go back to waiting.
    YoraEventFlag* detector = yora_event_flag_alloc();
    YoraPubSub* pubsub = storage_get_pubsub(storage_of(file));
    YoraPubSubSubscription* subscription = yora_pubsub_subscribe(pubsub, storage_close_detector_callback, detector);
    bool result;
    for(;;) {
        result = open_once();
        // Waiting helps only against a path that is held open. Any other error goes back to the
        // caller at once and stays in error_id.
        if(result || file->error_id != FSE_ALREADY_OPEN) break;
        // The event does not say which path was closed, so a wake-up is only a reason to try
        // again, not a promise that the open will succeed.
        yora_event_flag_wait(detector, 1, YoraFlagWaitAny, YoraWaitForever);
    }
    // Unsubscribe before freeing the flag, or a close published in between would set a flag that
    // no longer exists.
    yora_pubsub_unsubscribe(pubsub, subscription);
    yora_event_flag_free(detector);
    return result;
}

// Runs the requests one after another and adds up what they moved. For 150000 bytes the chunks are
// 65535, 65535 and 18930; if the second moves only 1000, the loop stops and returns 66535. With a
// total of 0 no request is sent and the handle keeps its previous error.
template <typename Transfer>
size_t storage_file_transfer(File* file, size_t total, Transfer&& transfer) {
    size_t done = 0;
    while(done < total) {
        // The remainder is compared at full width before the cast. Casting first would turn 65536
        // remaining bytes into a chunk of 0.
        uint16_t chunk = static_cast<uint16_t>(total - done < kMaxTransferChunk ? total - done : kMaxTransferChunk);
        uint16_t moved = transfer(done, chunk);
        done += moved;
        // The bytes are counted before this test, so what was moved ahead of an error is still
        // reported. The short-count test is needed as well: at end of file a read can move nothing
        // without an error, and the loop would not end.
        if(storage_file_get_error(file) != FSE_OK || moved < chunk) break;
    }
    return done;
}

}  // namespace

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    yora_check(file);
    bool result;
    // The flag is tested as a bit of open_mode. Such an open gets one attempt, and a held path
    // comes back as false with FSE_ALREADY_OPEN in the handle.
    if(open_mode & FSOM_NONBLOCKING) {
        result = storage_file_open_once(file, path, access_mode, open_mode);
    } else {
        result = storage_open_waiting_for_close(
            file, [&] { return storage_file_open_once(file, path, access_mode, open_mode); });
    }
    YORA_LOG_T(TAG, "File %p - %p open (%s)", ram_offset(reinterpret_cast<uintptr_t>(file)), ram_offset(file->file_id),
               path);
    return result;
}

// There is no non-blocking form for directories. A thread that already holds the path open through
// another handle would wait for its own close, so it must close that handle first.
bool storage_dir_open(File* file, const char* path) {
    yora_check(file);
    bool result = storage_open_waiting_for_close(file, [&] { return storage_dir_open_once(file, path); });
    YORA_LOG_T(TAG, "Dir %p - %p open (%s)", ram_offset(reinterpret_cast<uintptr_t>(file)), ram_offset(file->file_id),
               path);
    return result;
}

bool storage_file_close(File* file) {
    // The close event that follows this request is what wakes threads waiting in
    // storage_open_waiting_for_close.
    bool result = storage_file_request(file, StorageCommandFileClose).bool_value;
    YORA_LOG_T(TAG, "File %p - %p closed", ram_offset(reinterpret_cast<uintptr_t>(file)), ram_offset(file->file_id));
    return result;
}

bool storage_dir_close(File* file) {
    bool result = storage_file_request(file, StorageCommandDirClose).bool_value;
    YORA_LOG_T(TAG, "Dir %p - %p closed", ram_offset(reinterpret_cast<uintptr_t>(file)), ram_offset(file->file_id));
    return result;
}

// Each chunk lands behind the previous one in buff, and chunks already read stay there when a
// later one fails. The handle is checked even when to_read is 0.
size_t storage_file_read(File* file, void* buff, size_t to_read) {
    Storage* storage = storage_of(file);
    return storage_file_transfer(file, to_read, [&](size_t done, uint16_t chunk) {
        SAData data = {};
        data.fread = {file, static_cast<uint8_t*>(buff) + done, chunk};
        SAReturn ret = {};
        storage_send_request(storage, StorageCommandFileRead, &data, &ret);
        return ret.uint16_value;
    });
}

// Above 65535 bytes the write is several requests, and requests from other threads can be served
// between them. On a short count the chunks already written stay in the file.
size_t storage_file_write(File* file, const void* buff, size_t to_write) {
    Storage* storage = storage_of(file);
    return storage_file_transfer(file, to_write, [&](size_t done, uint16_t chunk) {
        SAData data = {};
        data.fwrite = {file, static_cast<const uint8_t*>(buff) + done, chunk};
        SAReturn ret = {};
        storage_send_request(storage, StorageCommandFileWrite, &data, &ret);
        return ret.uint16_value;
    });
}

// The offset has 32 bits while tell and size have 64, so one seek from the start reaches at most 4
// GiB minus one byte. Positions beyond that need further relative seeks.
bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    Storage* storage = storage_of(file);
    SAData data = {};
    data.fseek = {file, offset, from_start};
    SAReturn ret = {};
    storage_send_request(storage, StorageCommandFileSeek, &data, &ret);
    return ret.bool_value;
}

// A result of 0 can be the start of the file or a failure; storage_file_get_error tells them
// apart.
uint64_t storage_file_tell(File* file) {
    return storage_file_request(file, StorageCommandFileTell).uint64_value;
}

bool storage_file_truncate(File* file) {
    return storage_file_request(file, StorageCommandFileTruncate).bool_value;
}

uint64_t storage_file_size(File* file) {
    return storage_file_request(file, StorageCommandFileSize).uint64_value;
}

bool storage_file_sync(File* file) {
    return storage_file_request(file, StorageCommandFileSync).bool_value;
}

bool storage_file_eof(File* file) {
    return storage_file_request(file, StorageCommandFileEof).bool_value;
}

bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    Storage* storage = storage_of(file);
    SAData data = {};
    data.dread = {file, fileinfo, name, name_length};
    SAReturn ret = {};
    storage_send_request(storage, StorageCommandDirRead, &data, &ret);
    return ret.bool_value;
}

bool storage_dir_rewind(File* file) {
    return storage_file_request(file, StorageCommandDirRewind).bool_value;
}

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    yora_check(storage);
    SAData data = {};
    data.cstat = {path, fileinfo, yora_thread_get_current_id()};
    SAReturn ret = {};
    storage_send_request(storage, StorageCommandCommonStat, &data, &ret);
    return ret.error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandCommonMkDir, path);
}

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    yora_check(storage);
    yora_check(timestamp);
    SAData data = {};
    data.ctimestamp = {path, timestamp, yora_thread_get_current_id()};
    SAReturn ret = {};
    storage_send_request(storage, StorageCommandCommonTimestamp, &data, &ret);
    return ret.error_value;
}

FS_Error storage_common_fs_info(
    Storage* storage,
    const char* fs_path,
    uint64_t* total_space,
    uint64_t* free_space,
    bool* is_read_only) {
    yora_check(storage);
    yora_check(is_read_only);
    SAData data = {};
    data.cfsinfo = {fs_path, total_space, free_space, is_read_only, yora_thread_get_current_id()};
    SAReturn ret = {};
    storage_send_request(storage, StorageCommandCommonFSInfo, &data, &ret);
    return ret.error_value;
}

// The string is both input and output, so no other thread may use it until the call returns. The
// service's answer is dropped, and callers get no error from here.
void storage_common_resolve_path(Storage* storage, YoraString* path) {
    yora_check(storage);
    yora_check(path);
    SAData data = {};
    data.cresolvepath = {path, yora_thread_get_current_id()};
    SAReturn ret = {};
    storage_send_request(storage, StorageCommandCommonResolvePath, &data, &ret);
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2, bool check_subdir) {
    yora_check(storage);
    SAData data = {};
    data.cequivpath = {path1, path2, check_subdir, yora_thread_get_current_id()};
    SAReturn ret = {};
    storage_send_request(storage, StorageCommandCommonEquivalentPath, &data, &ret);
    return ret.bool_value;
}

FS_Error storage_sd_format(Storage* storage, const char* fs_path) {
    return storage_path_request(storage, StorageCommandSDFormat, fs_path);
}

FS_Error storage_sd_mount(Storage* storage, const char* fs_path) {
    return storage_path_request(storage, StorageCommandSDMount, fs_path);
}

FS_Error storage_sd_unmount(Storage* storage, const char* fs_path) {
    return storage_path_request(storage, StorageCommandSDUnmount, fs_path);
}

FS_Error storage_sd_status(Storage* storage, const char* fs_path) {
    return storage_path_request(storage, StorageCommandSDStatus, fs_path);
}

FS_Error storage_sd_make_partitions(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandSDMakePartitions, path);
}

FS_Error storage_sd_info(Storage* storage, const char* fs_path, SDInfo* info) {
    yora_check(storage);
    yora_check(info);
    SAData data = {};
    data.sdinfo = {fs_path, info, yora_thread_get_current_id()};
    SAReturn ret = {};
    storage_send_request(storage, StorageCommandSDInfo, &data, &ret);
    return ret.error_value;
}

void storage_backup_set_read_only(Storage* storage, bool readonly) {
    yora_check(storage);
    SAData data = {};
    data.readonly.readonly = readonly;
    SAReturn ret = {};
    storage_send_request(storage, StorageCommandBackupReadOnly, &data, &ret);
}

// Requests wait without a time limit, so a call made after this one can sleep forever. That
// includes storage_file_free on a handle that is still open.
void storage_common_shutdown(Storage* storage) {
    yora_check(storage);
    SAData data = {};
    SAReturn ret = {};
    storage_send_request(storage, StorageCommandCommonShutdown, &data, &ret);
}

// Sends no request: the service learns of the handle only when it is opened. The caller owns it
// and must release it with storage_file_free.
File* storage_file_alloc(Storage* storage) {
    yora_check(storage);
    auto* file = static_cast<File*>(calloc(1, sizeof(File)));
    file->type = FileTypeClosed;
    file->storage = storage;
    YORA_LOG_T(TAG, "File/Dir %p alloc", ram_offset(reinterpret_cast<uintptr_t>(file)));
    return file;
}

void storage_file_free(File* file) {
    yora_check(file);
    // The service's entry keeps the handle's address, so the handle must leave the list before its
    // memory goes. Otherwise a new handle allocated at the same address would match the old entry.
    if(storage_file_is_open(file)) {
        if(storage_file_is_dir(file)) {
            storage_dir_close(file);
        } else {
            storage_file_close(file);
        }
    }
    YORA_LOG_T(TAG, "File/Dir %p free", ram_offset(reinterpret_cast<uintptr_t>(file)));
    free(file);
}

// Reads the handle without asking the service, so it must be called before the next operation on
// the handle overwrites the value.
FS_Error storage_file_get_error(File* file) {
    yora_check(file);
    return static_cast<FS_Error>(file->error_id);
}

bool storage_file_is_open(File* file) {
    yora_check(file);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    yora_check(file);
    return file->type == FileTypeOpenDir;
}

const char* storage_error_get_desc(FS_Error error_id) {
    return filesystem_api_error_get_desc(error_id);
}

YoraPubSub* storage_get_pubsub(Storage* storage) {
    yora_check(storage);
    return storage->pubsub;
}

bool storage_file_exists(Storage* storage, const char* path) {
    yora_check(storage);
    FileInfo info = {};
    // A directory gives false, and so does any stat error, not only a missing file.
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    yora_check(storage);
    FS_Error error = storage_common_mkdir(storage, path);
    return error == FSE_OK || error == FSE_EXIST;
}

bool storage_simply_mkpath(Storage* storage, const char* path) {
    yora_check(storage);
    yora_check(path);
    // When the parent is already there, this single request is enough and the walk below is
    // skipped.
    if(storage_simply_mkdir(storage, path)) return true;
    YoraString* prefix = yora_string_alloc();
    size_t length = strlen(path);
    bool result = true;
    // Starting at 1 steps over the leading slash, so the first prefix is not empty. "/ext/a/b"
    // gives "/ext", "/ext/a" and "/ext/a/b"; the last has no slash after it and ends at length.
    for(size_t position = 1; position < length;) {
        const char* slash = strchr(path + position, '/');
        size_t end = slash ? static_cast<size_t>(slash - path) : length;
        yora_string_set_strn(prefix, path, end);
        // A prefix that already exists counts as success. On a real failure the walk stops, and
        // directories created so far are left in place.
        if(!storage_simply_mkdir(storage, yora_string_get_cstr(prefix))) {
            result = false;
            break;
        }
        position = end + 1;
    }
    yora_string_free(prefix);
    return result;
}

void storage_get_next_filename(
    Storage* storage,
    const char* dirname,
    const char* filename,
    const char* fileextension,
    YoraString* nextfilename,
    uint8_t max_len) {
    yora_check(storage);
    // No dot is added between name and extension, so fileextension must bring its own.
    YoraString* candidate = yora_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t number = 0;
    // Only existence matters, so no FileInfo is asked for. If "log.txt" and "log1.txt" exist, the
    // search ends at number 2 and the result is "log2". The name is looked up, not reserved: the
    // caller still has to create the file.
    while(storage_common_stat(storage, yora_string_get_cstr(candidate), nullptr) == FSE_OK) {
        number++;
        yora_string_printf(candidate, "%s/%s%d%s", dirname, filename, number, fileextension);
    }
    if(number != 0 && max_len > strlen(filename)) {
        yora_string_printf(nextfilename, "%s%d", filename, number);
    } else {
        yora_string_printf(nextfilename, "%s", filename);
    }
    yora_string_free(candidate);
}
