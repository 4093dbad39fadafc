// The toolkit's file-system driver over the storage service: drive C, the
// toolkit's default drive, so a plain storage path (/ext/...) reaches
// storage unchanged. A failure the storage reports is the toolkit's
// LV_FS_RES_HW_ERR.
#pragma once
#include "lv_fs.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_STORAGE_FS_DRIVER_LETTER 'C'
#define LV_STORAGE_FS_DRIVER_CACHE_SIZE 5120

// Opens the "storage" record (waiting until it exists) and registers the
// driver; once, after lv_init, on the GUI thread.
void lv_storage_driver_init(void);

#ifdef __cplusplus
}
#endif
