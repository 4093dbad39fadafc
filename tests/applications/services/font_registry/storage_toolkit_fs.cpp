/*
 * Lets LVGL read files by passing its driver callbacks on to the storage service. The File made on
 * open travels through LVGL as an opaque handle to the read, seek and tell callbacks, until close
 * frees it.
 */
#include "storage_toolkit_fs.h"

#include "lvgl.h"

namespace {

// Static because LVGL keeps the pointer it is registered with and does not copy the record.
lv_fs_drv_t g_driver;

void* open_cb(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    if(mode != LV_FS_MODE_RD) return nullptr;
    File* file = storage_file_alloc((Storage*)drv->user_data);
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        // A null return means LVGL will not call close, so the File must be freed here.
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

lv_fs_res_t close_cb(lv_fs_drv_t*, void* f) {
    storage_file_free((File*)f);
    return LV_FS_RES_OK;
}

lv_fs_res_t read_cb(lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
    *br = (uint32_t)storage_file_read((File*)f, buf, btr);
    return storage_file_get_error((File*)f) == FSE_OK ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

lv_fs_res_t seek_cb(lv_fs_drv_t*, void* f, uint32_t pos, lv_fs_whence_t whence) {
    File* file = (File*)f;
    // The seek below takes an absolute position: 20 on from position 100 becomes 120.
    uint64_t base = whence == LV_FS_SEEK_SET ? 0
                    : whence == LV_FS_SEEK_CUR ? storage_file_tell(file)
                                               : storage_file_size(file);
    return storage_file_seek(file, (uint32_t)(base + pos), true) ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

lv_fs_res_t tell_cb(lv_fs_drv_t*, void* f, uint32_t* pos) {
    *pos = (uint32_t)storage_file_tell((File*)f);
    return LV_FS_RES_OK;
}

}  // namespace

void storage_toolkit_fs_register(Storage* storage) {
    lv_fs_drv_init(&g_driver);
    g_driver.letter = LV_FS_DEFAULT_DRIVE_LETTER;
    g_driver.open_cb = open_cb;
    g_driver.close_cb = close_cb;
    g_driver.read_cb = read_cb;
    g_driver.seek_cb = seek_cb;
    g_driver.tell_cb = tell_cb;
    g_driver.user_data = storage;
    lv_fs_drv_register(&g_driver);
}
