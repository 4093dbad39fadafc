/*
 * Carries out the storage calls as POSIX calls on host files, with the state kept in Storage maps
 * keyed by the File handle. A handle is allocated, opened as a file or a directory, used, closed
 * and freed; freeing closes whatever is still open. Handle calls leave their outcome in error_id
 * through set_result, while path calls return an FS_Error directly. Writes pass through a byte
 * budget, and closes can be made to report failure, both steered by the configuration.
 */
#include "host_dir_storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "check.h"
#include "yora_string.h"

struct Storage {
    HostDirStorageConfig config;
    // Running total checked against config.capacity. Overwriting counts again, and truncating or
    // removing a file gives nothing back.
    uint64_t written = 0;
    int open_files = 0;
    std::map<File*, int> fds;
    // Marks files that took at least one byte since opening; storage_file_close uses it to decide
    // whether a configured failure applies.
    std::map<File*, bool> dirty;
    std::set<File*> handles;  // allocated and not yet freed
    std::map<File*, DIR*> dirs;
};

namespace {

// "/ext/a" becomes <root>/a, and a path such as "/int/a" becomes <root>/.outside/int/a, so it
// stays apart from the card's files.
std::string host_path(Storage* s, const char* path) {
    std::string p(path);
    if (p.rfind("/ext", 0) == 0) {
        return s->config.root + p.substr(4);
    }
    return s->config.root + "/.outside" + p;
}

FS_Error from_errno(int err) {
    switch (err) {
    case ENOENT: return FSE_NOT_EXIST;
    case EEXIST: return FSE_EXIST;
    case EACCES: return FSE_DENIED;
    case ENOTEMPTY: return FSE_DENIED;
    default: return FSE_INTERNAL;
    }
}

bool set_result(File* f, bool ok, FS_Error err = FSE_INTERNAL) {
    f->error_id = ok ? FSE_OK : err;
    return ok;
}

// Gives -1 for a handle with no open descriptor. The system calls then fail, and their callers
// turn that into an error result.
int fd_of(File* f) {
    auto it = f->storage->fds.find(f);
    return it == f->storage->fds.end() ? -1 : it->second;
}

}  // namespace

Storage* host_dir_storage_alloc(const HostDirStorageConfig& config) {
    auto* s = new Storage;
    s->config = config;
    return s;
}

void host_dir_storage_free(Storage* storage) {
    host_dir_storage_power_off(storage);
    delete storage;
}

// Closes descriptors directly, so no close failure is simulated and no error_id is set. The
// handles themselves are freed at the end, so callers must not touch or free any File after this.
void host_dir_storage_power_off(Storage* storage) {
    for (const auto& [file, fd] : storage->fds) ::close(fd);
    storage->fds.clear();
    for (const auto& [file, dir] : storage->dirs) ::closedir(dir);
    storage->dirs.clear();
    storage->dirty.clear();
    storage->open_files = 0;
    for (File* file : storage->handles) free(file);
    storage->handles.clear();
}

void host_dir_storage_configure(Storage* storage, const HostDirStorageConfig& config) {
    yora_check(storage->open_files == 0);
    storage->config = config;
    storage->written = 0;
}
uint64_t host_dir_storage_bytes_written(Storage* storage) { return storage->written; }
int host_dir_storage_open_files(Storage* storage) { return storage->open_files; }

File* storage_file_alloc(Storage* storage) {
    auto* f = static_cast<File*>(calloc(1, sizeof(File)));
    f->storage = storage;
    storage->handles.insert(f);
    return f;
}

void storage_file_free(File* file) {
    // Must come before the is_open test, which is also true for a directory handle.
    if (file->type == FileTypeOpenDir) {
        storage_dir_close(file);
    } else if (storage_file_is_open(file)) {
        storage_file_close(file);
    }
    file->storage->handles.erase(file);
    free(file);
}

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // Set before the open is tried, so a handle whose open failed still counts as open until
    // storage_file_close resets it.
    file->type = FileTypeOpenFile;
    int flags = access_mode == FSAM_READ ? O_RDONLY : access_mode == FSAM_WRITE ? O_WRONLY : O_RDWR;
    // The flag is masked off so that the equality tests below see the bare open mode.
    open_mode = static_cast<FS_OpenMode>(open_mode & ~FSOM_NONBLOCKING);
    if (open_mode == FSOM_OPEN_ALWAYS || open_mode == FSOM_OPEN_APPEND) flags |= O_CREAT;
    if (open_mode == FSOM_CREATE_NEW) flags |= O_CREAT | O_EXCL;
    if (open_mode == FSOM_CREATE_ALWAYS) flags |= O_CREAT | O_TRUNC;
    const int fd = ::open(host_path(file->storage, path).c_str(), flags, 0644);
    if (fd < 0) {
        return set_result(file, false, from_errno(errno));
    }
    if (open_mode == FSOM_OPEN_APPEND) {
        // Positions once instead of using O_APPEND, so a later seek can still move where writes
        // go.
        lseek(fd, 0, SEEK_END);
    }
    file->storage->fds[file] = fd;
    file->storage->open_files++;
    return set_result(file, true);
}

bool storage_file_close(File* file) {
    Storage* s = file->storage;
    const int fd = fd_of(file);
    file->type = FileTypeClosed;
    // open_files stays as it is here, because a failed open never raised it.
    if (fd < 0) {
        return set_result(file, true);  // an open that failed in the filesystem
    }
    ::close(fd);
    s->fds.erase(file);
    s->open_files--;
    // Read before the entry is erased; a file that was never written yields false.
    const bool was_dirty = s->dirty[file];
    s->dirty.erase(file);
    // The descriptor is closed and the bookkeeping done even when failure is reported, so the
    // caller must not close again to retry.
    return set_result(file, !(was_dirty && s->config.fail_close_after_write));
}

size_t storage_file_read(File* file, void* buff, size_t to_read) {
    const ssize_t got = ::read(fd_of(file), buff, to_read);
    set_result(file, got >= 0);
    return got < 0 ? 0 : static_cast<size_t>(got);
}

size_t storage_file_write(File* file, const void* buff, size_t to_write) {
    Storage* s = file->storage;
    // With capacity 100 and 90 already written, a write of 20 has room for 10: it stores 10,
    // returns 10 and sets FSE_DENIED. The next write returns 0 without reaching the host. The
    // comparison keeps the subtraction from wrapping when the budget is used up.
    const uint64_t room = s->config.capacity > s->written ? s->config.capacity - s->written : 0;
    const size_t n = to_write < room ? to_write : static_cast<size_t>(room);
    const ssize_t put = n > 0 ? ::write(fd_of(file), buff, n) : 0;
    if (put > 0) {
        s->written += static_cast<uint64_t>(put);
        s->dirty[file] = true;
    }
    set_result(file, put >= 0 && static_cast<size_t>(put) == to_write, FSE_DENIED);
    return put < 0 ? 0 : static_cast<size_t>(put);
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    return set_result(file, lseek(fd_of(file), offset, from_start ? SEEK_SET : SEEK_CUR) >= 0);
}

bool storage_dir_open(File* file, const char* path) {
    DIR* dir = ::opendir(host_path(file->storage, path).c_str());
    if (!dir) return set_result(file, false, from_errno(errno));
    // Set only after success, unlike in storage_file_open, so a failed directory open leaves the
    // type unchanged.
    file->type = FileTypeOpenDir;
    file->storage->dirs[file] = dir;
    return set_result(file, true);
}

bool storage_dir_close(File* file) {
    auto it = file->storage->dirs.find(file);
    if (it != file->storage->dirs.end()) {
        ::closedir(it->second);
        file->storage->dirs.erase(it);
    }
    file->type = FileTypeClosed;
    return set_result(file, true);
}

// Entries in the host's order, without "." and "..".
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    auto it = file->storage->dirs.find(file);
    if (it == file->storage->dirs.end()) return set_result(file, false, FSE_INVALID_PARAMETER);
    for (;;) {
        const dirent* entry = ::readdir(it->second);
        // The end of the listing is reported as false with FSE_NOT_EXIST, which callers can tell
        // apart from the FSE_INVALID_PARAMETER of a handle without an open directory.
        if (!entry) return set_result(file, false, FSE_NOT_EXIST);
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
        if (name && name_length > 0) {
            // A name that does not fit is cut to name_length - 1 characters and still terminated.
            std::snprintf(name, name_length, "%s", entry->d_name);
        }
        if (fileinfo) {
            *fileinfo = FileInfo{};
            // Only the flags are filled in; the size stays at its cleared value, so callers
            // needing it must use storage_common_stat.
            fileinfo->flags = entry->d_type == DT_DIR ? FSF_DIRECTORY : 0;
        }
        return set_result(file, true);
    }
}

uint64_t storage_file_tell(File* file) {
    const off_t pos = lseek(fd_of(file), 0, SEEK_CUR);
    set_result(file, pos >= 0);
    return pos < 0 ? 0 : static_cast<uint64_t>(pos);
}

bool storage_file_truncate(File* file) {
    // The cut is made at the current position, so callers seek first.
    const off_t pos = lseek(fd_of(file), 0, SEEK_CUR);
    return set_result(file, pos >= 0 && ftruncate(fd_of(file), pos) == 0);
}

uint64_t storage_file_size(File* file) {
    struct stat st {};
    const bool ok = fstat(fd_of(file), &st) == 0;
    set_result(file, ok);
    return ok ? static_cast<uint64_t>(st.st_size) : 0;
}

bool storage_file_sync(File* file) { return set_result(file, fsync(fd_of(file)) == 0); }

// The size is asked for as well as the position, so both calls overwrite error_id. Without an open
// file both give 0 and the answer is true.
bool storage_file_eof(File* file) { return storage_file_tell(file) >= storage_file_size(file); }

FS_Error storage_file_get_error(File* file) { return static_cast<FS_Error>(file->error_id); }
bool storage_file_is_open(File* file) { return file->type != FileTypeClosed; }
bool storage_file_is_dir(File* file) { return file->type == FileTypeOpenDir; }

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    struct stat st {};
    if (::stat(host_path(storage, path).c_str(), &st) != 0) {
        return from_errno(errno);
    }
    if (fileinfo != nullptr) {
        fileinfo->flags = S_ISDIR(st.st_mode) ? FSF_DIRECTORY : 0;
        fileinfo->size = static_cast<uint64_t>(st.st_size);
    }
    return FSE_OK;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return ::remove(host_path(storage, path).c_str()) == 0 ? FSE_OK : from_errno(errno);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    // "/ext" is the mount point, so it counts as existing whatever the host directory's state.
    if (std::string(path) == "/ext") {
        return FSE_EXIST;
    }
    return ::mkdir(host_path(storage, path).c_str(), 0755) == 0 ? FSE_OK : from_errno(errno);
}

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info{};
    return storage_common_stat(storage, path, &info) == FSE_OK && !(info.flags & FSF_DIRECTORY);
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    const FS_Error err = storage_common_mkdir(storage, path);
    return err == FSE_OK || err == FSE_EXIST;
}

bool storage_simply_mkpath(Storage* storage, const char* path) {
    // Handles the common case where the parent exists. If it fails, "/ext/a/b" is built up as
    // "/ext", "/ext/a" and "/ext/a/b", with existing folders accepted along the way.
    if (storage_simply_mkdir(storage, path)) {
        return true;
    }
    const std::string p(path);
    for (size_t pos = 1; pos < p.size();) {
        const size_t slash = p.find('/', pos);
        // At the last component slash is npos, and substr then takes the whole path.
        const std::string prefix = p.substr(0, slash);
        if (!storage_simply_mkdir(storage, prefix.c_str())) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
        pos = slash + 1;
    }
    return true;
}

void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, YoraString* nextfilename, uint8_t max_len) {
    std::string candidate = std::string(dirname) + "/" + filename + fileextension;
    uint16_t number = 0;
    // If "log.txt" and "log1.txt" exist, the loop stops at number 2 and the result is "log2". The
    // folder and extension are used for probing only and are not part of nextfilename.
    while (storage_common_stat(storage, candidate.c_str(), nullptr) == FSE_OK) {
        number++;
        candidate = std::string(dirname) + "/" + filename + std::to_string(number) + fileextension;
    }
    if (number != 0 && max_len > std::string(filename).size()) {
        yora_string_printf(nextfilename, "%s%d", filename, number);
    } else {
        yora_string_printf(nextfilename, "%s", filename);
    }
}
