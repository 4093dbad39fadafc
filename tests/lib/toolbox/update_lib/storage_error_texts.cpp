// The storage service's error texts, for a storage that does not bring them
// (the host-directory storage). Weak, so the service's own texts win where it
// is linked.
#include "storage.h"

extern "C" __attribute__((weak)) const char* storage_error_get_desc(FS_Error error_id) {
    static const char* const kTexts[] = {"OK", "filesystem not ready", "file/dir already exist", "file/dir not exist",
                                         "invalid parameter", "access denied", "invalid name/path", "internal error",
                                         "function not implemented", "file is already open"};
    return unsigned(error_id) < sizeof kTexts / sizeof kTexts[0] ? kTexts[error_id] : "unknown error";
}
