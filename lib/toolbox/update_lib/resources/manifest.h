// Reader of the installed-resource manifest: one entry a line (version,
// timestamp, directory, file with digest and size), walked forwards or
// backwards over a buffered file stream.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;
typedef struct YoraString YoraString;

typedef enum {
    ResourceManifestEntryTypeUnknown = 0,
    ResourceManifestEntryTypeVersion = 1,
    ResourceManifestEntryTypeTimestamp = 2,
    ResourceManifestEntryTypeDirectory = 3,
    ResourceManifestEntryTypeFile = 4,
} ResourceManifestEntryType;

typedef struct {
    ResourceManifestEntryType type;
    YoraString* name;  // text of a version or timestamp; path relative to the resources root
    uint32_t size;     // files only
    uint8_t hash[16];  // files only
} ResourceManifestEntry;

typedef struct {
    Storage* storage;
    Stream* stream;
    YoraString* linebuf;
    ResourceManifestEntry entry;
    // Start of the line of the entry returned last, or where the forward walk
    // stopped; the backward walk looks for entries before it.
    size_t cursor;
} ResourceManifestReader;

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage);
void resource_manifest_reader_free(ResourceManifestReader* reader);
bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* filename);

// The entry after the current position; null at the end or at a file line
// whose size cannot be read. The entry is the reader's, valid until the next call.
ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader);
// The entry before the one returned last (after a finished forward walk, the
// last entry); null when there is none. Returns exactly the forward walk's
// entries in reverse.
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader);
bool resource_manifest_rewind(ResourceManifestReader* reader);

#ifdef __cplusplus
}
#endif
