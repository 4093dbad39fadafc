// Every call runs on the calling thread as a storage client call; the
// storage service does the file work.
#include "lv_storage_fs_driver.h"

#include "check.h"
#include "record.h"
#include "storage.h"

namespace {

// Static because the toolkit keeps the pointer it is given at registration.
lv_fs_drv_t lv_storage_fs_driver;

Storage* storage_of(lv_fs_drv_t* drv) { return static_cast<Storage*>(drv->user_data); }

lv_fs_res_t result_of(bool ok) { return ok ? LV_FS_RES_OK : LV_FS_RES_HW_ERR; }

// Only plain read mode opens read-only; every other mode asks for read and write. The file must
// already exist, as nothing here creates one. A failed open frees the handle and returns null,
// which the toolkit takes as failure.
void* fs_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    File* file = storage_file_alloc(storage_of(drv));
    const FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    if(!storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

lv_fs_res_t fs_close(lv_fs_drv_t* drv, void* file_p) {
    (void)drv;
    auto* file = static_cast<File*>(file_p);
    const bool closed = storage_file_close(file);
    // Freed even when the close failed, so the toolkit must not use the handle again whatever the
    // result.
    storage_file_free(file);
    return result_of(closed);
}

// The byte count is reported either way; a storage error is not a short
// file, so it is not reported as success.
lv_fs_res_t fs_read(lv_fs_drv_t* drv, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    (void)drv;
    auto* file = static_cast<File*>(file_p);
    const size_t got = storage_file_read(file, buf, btr);
    if(br) *br = static_cast<uint32_t>(got);
    // Judged by the error and not by the count, so a read that meets the end of the file returns
    // fewer bytes and still succeeds.
    return result_of(storage_file_get_error(file) == FSE_OK);
}

lv_fs_res_t fs_write(lv_fs_drv_t* drv, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    (void)drv;
    auto* file = static_cast<File*>(file_p);
    const size_t put = storage_file_write(file, buf, btw);
    if(bw) *bw = static_cast<uint32_t>(put);
    // Unlike a read, a write that stores fewer bytes than asked is a failure even without a
    // storage error.
    return result_of(storage_file_get_error(file) == FSE_OK && put == btw);
}

lv_fs_res_t fs_seek(lv_fs_drv_t* drv, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    (void)drv;
    auto* file = static_cast<File*>(file_p);
    uint64_t offset = 0;
    // Each case produces an absolute offset from the start. As pos is unsigned, a seek from the
    // current position only goes forward.
    switch(whence) {
    case LV_FS_SEEK_SET: offset = pos; break;
    case LV_FS_SEEK_CUR: offset = storage_file_tell(file) + pos; break;
    case LV_FS_SEEK_END: {
        const uint64_t size = storage_file_size(file);
        // Here pos counts back from the end: with a size of 100, 30 gives 70 and 0 gives the end
        // itself. A distance beyond the size stops at the start instead of wrapping below zero.
        offset = pos > size ? 0 : size - pos;
        break;
    }
    default: offset = 0; break;
    }
    // Storage offsets are 32-bit: a target past that cannot be reached.
    if(offset > UINT32_MAX) return LV_FS_RES_INV_PARAM;
    return result_of(storage_file_seek(file, static_cast<uint32_t>(offset), true));
}

lv_fs_res_t fs_tell(lv_fs_drv_t* drv, void* file_p, uint32_t* pos_p) {
    (void)drv;
    *pos_p = static_cast<uint32_t>(storage_file_tell(static_cast<File*>(file_p)));
    return LV_FS_RES_OK;
}

void* fs_dir_open(lv_fs_drv_t* drv, const char* path) {
    File* dir = storage_file_alloc(storage_of(drv));
    if(!storage_dir_open(dir, path)) {
        storage_file_free(dir);
        return nullptr;
    }
    return dir;
}

lv_fs_res_t fs_dir_read(lv_fs_drv_t* drv, void* rddir_p, char* fn, uint32_t fn_len) {
    (void)drv;
    // Storage takes a 16-bit length. A plain cast would turn 65536 into 0, so larger buffers are
    // used only up to 65535 bytes.
    const uint16_t length = fn_len > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(fn_len);
    return result_of(storage_dir_read(static_cast<File*>(rddir_p), nullptr, fn, length));
}

lv_fs_res_t fs_dir_close(lv_fs_drv_t* drv, void* rddir_p) {
    (void)drv;
    auto* dir = static_cast<File*>(rddir_p);
    const bool closed = storage_dir_close(dir);
    // As with files, the handle is gone after this even if the close failed.
    storage_file_free(dir);
    return result_of(closed);
}

}  // namespace

extern "C" void lv_storage_driver_init(void) {
    lv_fs_drv_t* drv = &lv_storage_fs_driver;
    // Resets the whole structure, so it has to come before the fields are filled in.
    lv_fs_drv_init(drv);
    drv->letter = LV_STORAGE_FS_DRIVER_LETTER;
    drv->cache_size = LV_STORAGE_FS_DRIVER_CACHE_SIZE;
    // Without this callback the toolkit takes the drive as ready.
    drv->ready_cb = nullptr;
    drv->open_cb = fs_open;
    drv->close_cb = fs_close;
    drv->read_cb = fs_read;
    drv->write_cb = fs_write;
    drv->seek_cb = fs_seek;
    drv->tell_cb = fs_tell;
    drv->dir_open_cb = fs_dir_open;
    drv->dir_read_cb = fs_dir_read;
    drv->dir_close_cb = fs_dir_close;
    // Set before registration, since opening a file or directory reads the storage client from
    // here. The record stays open for as long as the driver is in use.
    drv->user_data = yora_record_open(RECORD_STORAGE);
    lv_fs_drv_register(drv);
}
