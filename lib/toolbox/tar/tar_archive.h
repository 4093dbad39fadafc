// Opens a tar archive on the card (plain, gzip- or heatshrink-compressed, or
// detected from its first bytes) and unpacks it below a directory.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarArchive TarArchive;
typedef struct YoraString YoraString;

typedef enum {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
    TarOpenModeReadGzip = 'g',
    TarOpenModeReadAuto = 'a',
} TarOpenMode;

// Called for every entry before it is extracted; false skips the entry.
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);

// May rewrite a file entry's name before it is joined to the destination.
typedef void (*TarArchiveNameConverter)(YoraString* name);

TarArchive* tar_archive_alloc(Storage* storage);
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);
void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);

// Read modes: the archive file's position and size (compressed bytes for
// compressed modes); either pointer may be null. False in write mode.
bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total);

// Extracts every entry below destination. Entry names that are absolute or
// climb out with ".." fail the unpack before anything is written for them;
// a file whose entry fails part way is removed. A gzip archive is read to
// its end and fails unless its trailers check out (heatshrink has no check).
bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter);

// Reads every entry header the way tar_archive_unpack_to would (names it
// would refuse, data that is not there, an archive that does not end with
// its end-of-archive block) and writes nothing; the filter is not called.
// Costs a header read and a seek per entry, far less than the unpack.
bool tar_archive_check(TarArchive* archive);

void tar_archive_free(TarArchive* archive);

#ifdef __cplusplus
}
#endif
