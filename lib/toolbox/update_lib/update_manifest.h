// The update manifest: the JSON file that names the component files of a
// staged update, its hardware target, its format version and the CRC-32 of
// the updater stage. Parsing only; the checks belong to update_config.
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct YoraString YoraString;
typedef struct UpdateManifest UpdateManifest;

typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

// Largest manifest file that is read.
#define UPDATE_MANIFEST_MAX_SIZE 10240u

UpdateManifest* updater_manifest_alloc(void);
void updater_manifest_free(UpdateManifest* manifest);

// Reads the whole of an open file (1..10240 bytes) and parses it; the file
// stays open.
bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file);
// False on invalid JSON, leaving the record as it was. Keys missing or of
// another type take their defaults; every field is rewritten.
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const char* json_data, size_t json_size);

// Makes the five file paths relative to `prefix`; empty paths stay empty.
void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix);

// Null for a value outside UpdateManifestPath.
const YoraString* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path);
const YoraString* updater_manifest_get_update_name(const UpdateManifest* manifest);
uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest);
// Whether "updater_stage_crc32" held a usable number (the getter's 0 is
// otherwise only the default, which the CRC of an empty file matches).
bool updater_manifest_has_updater_stage_crc32(const UpdateManifest* manifest);
uint8_t updater_manifest_get_target(const UpdateManifest* manifest);
uint32_t updater_manifest_get_version(const UpdateManifest* manifest);
uint32_t updater_manifest_get_security_flags(const UpdateManifest* manifest);

#ifdef __cplusplus
}
#endif
