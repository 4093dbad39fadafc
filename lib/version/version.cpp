/*
 * Holds this build's identity in one constant record and reads it through accessors. Those that
 * read a field go through a shared helper that replaces a null record with the build's own.
 */
#include "version.h"

#include <stddef.h>

#ifndef VERSION_GIT_BRANCH
// Used when the build does not define the macro itself.
#define VERSION_GIT_BRANCH "unknown"
#endif
#ifndef VERSION_GIT_ORIGIN
#define VERSION_GIT_ORIGIN ""
#endif

// Has static storage, so pointers to it stay valid for the whole run and callers must not free
// them.
static const Version version = {
    .magic = VERSION_MAGIC,
    .major = 1,
    .minor = 1,
    .git_hash = "ecac57d1",
    .git_branch = VERSION_GIT_BRANCH,
    .build_date = "2026-11-16",
    .version = "r1078 (RAM)",
    .target = 21,
    .build_is_dirty = false,
    .firmware_origin = "Official",
    .git_origin = VERSION_GIT_ORIGIN,
};

extern "C" {

const Version* version_get(void) {
    return &version;
}

static const Version* or_own(const Version* v) {
    return v ? v : &version;
}

const char* version_get_githash(const Version* v) {
    return or_own(v)->git_hash;
}

const char* version_get_gitbranch(const Version* v) {
    return or_own(v)->git_branch;
}

const char* version_get_gitbranchnum(const Version* v) {
    (void)v;
    // A constant, so the record is not read and null needs no handling.
    return "0";
}

const char* version_get_builddate(const Version* v) {
    return or_own(v)->build_date;
}

const char* version_get_version(const Version* v) {
    return or_own(v)->version;
}

uint8_t version_get_target(const Version* v) {
    return or_own(v)->target;
}

bool version_get_dirty_flag(const Version* v) {
    return or_own(v)->build_is_dirty;
}

}  // extern "C"
