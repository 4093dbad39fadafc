// Result codes, access and open modes and entry information shared by the
// storage API, the service and its backends.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;

typedef enum {
    FSAM_READ = 1,
    FSAM_WRITE = 2,
    FSAM_READ_WRITE = 3,
} FS_AccessMode;

typedef enum {
    FSOM_OPEN_EXISTING = 1,  // fail if missing
    FSOM_OPEN_ALWAYS = 2,    // open or create
    FSOM_OPEN_APPEND = 4,    // open or create, position at the end
    FSOM_CREATE_NEW = 8,     // create, fail if present
    FSOM_CREATE_ALWAYS = 16, // create or truncate
    FSOM_NONBLOCKING = 32,   // client side only: do not wait when the path is open elsewhere
} FS_OpenMode;

#define FSF_DIRECTORY (1 << 0)

typedef struct {
    uint8_t flags;  // FSF_DIRECTORY
    uint64_t size;
} FileInfo;

const char* filesystem_api_error_get_desc(FS_Error error_id);
bool file_info_is_dir(const FileInfo* file_info);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// Open modes and access modes are bit sets; let C++ callers combine them without casts.
constexpr FS_OpenMode operator|(FS_OpenMode a, FS_OpenMode b) {
    return static_cast<FS_OpenMode>(static_cast<int>(a) | static_cast<int>(b));
}
constexpr FS_AccessMode operator|(FS_AccessMode a, FS_AccessMode b) {
    return static_cast<FS_AccessMode>(static_cast<int>(a) | static_cast<int>(b));
}
#endif
