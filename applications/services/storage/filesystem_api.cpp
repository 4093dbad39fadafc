/*
 * Turns storage result codes into constant English text for messages and tests an entry's flags
 * for the directory bit.
 */
#include "filesystem_api_defines.h"

#include "check.h"

const char* filesystem_api_error_get_desc(FS_Error error_id) {
    switch(error_id) {
    case FSE_OK:
        return "OK";
    case FSE_NOT_READY:
        return "filesystem not ready";
    case FSE_EXIST:
        return "file/dir already exist";
    case FSE_NOT_EXIST:
        return "file/dir not exist";
    case FSE_INVALID_PARAMETER:
        return "invalid parameter";
    case FSE_DENIED:
        return "access denied";
    case FSE_INVALID_NAME:
        return "invalid name/path";
    case FSE_INTERNAL:
        return "internal error";
    case FSE_NOT_IMPLEMENTED:
        return "function not implemented";
    case FSE_ALREADY_OPEN:
        return "file is already open";
    }
    // Reached by a value outside the enum, such as 42, so the caller gets text and not a null
    // pointer.
    return "unknown error";
}

bool file_info_is_dir(const FileInfo* file_info) {
    yora_check(file_info);
    // Other flag bits are ignored.
    return (file_info->flags & FSF_DIRECTORY) != 0;
}
