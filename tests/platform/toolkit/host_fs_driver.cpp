/*
 * Each callback maps one toolkit file operation onto C stdio, with the FILE pointer as the
 * toolkit's file handle. host_fs_driver_register has to run after the toolkit is initialised and
 * before a path on drive C is opened.
 */
#include "host_fs_driver.h"

#include <stdio.h>

#include "lv_fs.h"

namespace {

// Static because the toolkit keeps the pointer it is given at registration.
lv_fs_drv_t driver;

void* open_cb(lv_fs_drv_t*, const char* path, lv_fs_mode_t mode) {
    // "r+b" does not create a missing file; the null from fopen tells the toolkit that opening
    // failed.
    return fopen(path, mode == LV_FS_MODE_RD ? "rb" : "r+b");
}
lv_fs_res_t close_cb(lv_fs_drv_t*, void* f) {
    fclose((FILE*)f);
    return LV_FS_RES_OK;
}
lv_fs_res_t read_cb(lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
    *br = (uint32_t)fread(buf, 1, btr, (FILE*)f);
    // A short read at the end of the file is a success with a smaller *br.
    return ferror((FILE*)f) ? LV_FS_RES_HW_ERR : LV_FS_RES_OK;
}
lv_fs_res_t seek_cb(lv_fs_drv_t*, void* f, uint32_t pos, lv_fs_whence_t whence) {
    int w = whence == LV_FS_SEEK_SET ? SEEK_SET : whence == LV_FS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    return fseek((FILE*)f, (long)pos, w) == 0 ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}
lv_fs_res_t tell_cb(lv_fs_drv_t*, void* f, uint32_t* pos) {
    *pos = (uint32_t)ftell((FILE*)f);
    return LV_FS_RES_OK;
}

}  // namespace

void host_fs_driver_register(void) {
    // Sets the defaults, so it comes before the fields below.
    lv_fs_drv_init(&driver);
    driver.letter = 'C';
    driver.cache_size = 5120;
    driver.open_cb = open_cb;
    driver.close_cb = close_cb;
    driver.read_cb = read_cb;
    driver.seek_cb = seek_cb;
    driver.tell_cb = tell_cb;
    lv_fs_drv_register(&driver);
}
