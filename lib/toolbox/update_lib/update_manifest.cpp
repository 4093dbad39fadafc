/*
 * Turns the manifest's JSON into a plain record and hands out its fields. Reading from a file
 * loads the text into a temporary buffer and passes it to the memory parser, which fills every
 * field through small typed readers that replace unusable values with defaults. Callers then
 * prefix the paths once per parse and use the getters. Because a missing key is not an error here,
 * the caller has to judge the values.
 */
#include "update_manifest.h"

#include "cJSON.h"
#include <stdlib.h>

#include "memmgr_hooks.h"
#include "path.h"
#include "yora_core.h"
#include "yora_string.h"

struct UpdateManifest {
    uint32_t version;
    uint32_t updater_stage_crc32;
    YoraString* updater_stage;
    YoraString* updater_resources;
    YoraString* updater_sil_fw;
    YoraString* updater_sil_radio_fw;
    YoraString* updater_dfu;
    YoraString* update_name;
    uint32_t security_flags;
    uint8_t target;
    bool has_updater_stage_crc32;  // the key held a value; its default 0 is the CRC of nothing
};

namespace {

// Indexed by UpdateManifestPath, so the order must match that enum: index 3, for example, gives
// updater_sil_radio_fw. The same table drives allocation, freeing and prefixing; update_name is
// left out because it is not a path and must not be prefixed.
YoraString* UpdateManifest::*const kPaths[] = {
    &UpdateManifest::updater_stage,  &UpdateManifest::updater_resources,    &UpdateManifest::updater_sil_fw,
    &UpdateManifest::updater_sil_radio_fw, &UpdateManifest::updater_dfu,
};

// A JSON number as an unsigned 32-bit value, truncated toward zero. Numbers
// with no such value (negative, not a number, 2^32 or more) take the default,
// since converting them would be undefined.
uint32_t read_u32(const cJSON* root, const char* key, bool* present = nullptr) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    // Cleared before the checks, so that each early return reports the value as absent.
    if(present) *present = false;
    if(!cJSON_IsNumber(item)) return 0;
    const double value = item->valuedouble;
    // Written as a negated range test so that a NaN, which fails both comparisons, is refused as
    // well. 4294967295.5 passes and becomes 4294967295, while -0.5 takes the default although it
    // would truncate to 0.
    if(!(value >= 0.0 && value < 4294967296.0)) return 0;
    if(present) *present = true;
    return uint32_t(value);
}

// A whole number 0-255; anything else takes the default, so that a target
// of 277 cannot pass for 21 by wrapping.
uint8_t read_u8(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    if(!cJSON_IsNumber(item)) return 0;
    const double value = item->valuedouble;
    // The range test comes first, since converting a double outside it to uint8_t would be
    // undefined. The second test drops fractions: 21.5 converts to 21, which differs from 21.5, so
    // the result is 0.
    if(!(value >= 0.0 && value <= 255.0) || value != double(uint8_t(value))) return 0;
    return uint8_t(value);
}

void read_string(const cJSON* root, const char* key, YoraString* out) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    // A missing key gives a null item, which cJSON_IsString reports as false; it ends as an empty
    // string, just like a value of another type.
    const char* text = cJSON_IsString(item) ? cJSON_GetStringValue(item) : nullptr;
    yora_string_set_str(out, text ? text : "");
}

}  // namespace

UpdateManifest* updater_manifest_alloc(void) {
    UpdateManifest* manifest = static_cast<UpdateManifest*>(calloc(1, sizeof(UpdateManifest)));
    for(YoraString* UpdateManifest::*field : kPaths) manifest->*field = yora_string_alloc();
    manifest->update_name = yora_string_alloc();
    return manifest;
}

void updater_manifest_free(UpdateManifest* manifest) {
    // Null is accepted here, unlike in the other functions that take a manifest, which check for
    // it.
    if(!manifest) return;
    for(YoraString* UpdateManifest::*field : kPaths) yora_string_free(manifest->*field);
    yora_string_free(manifest->update_name);
    free(manifest);
}

bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file) {
    yora_check(manifest);
    yora_check(file);
    const uint64_t size = storage_file_size(file);
    // Bounding the size first keeps the allocation below small and makes the narrowing to size_t
    // lossless.
    if(size == 0 || size > UPDATE_MANIFEST_MAX_SIZE) return false;

    char* text = static_cast<char*>(malloc(size_t(size) + 1));
    // A short read counts as a failure, so a truncated manifest does not reach the parser.
    if(storage_file_read(file, text, size_t(size)) != size) {
        free(text);
        return false;
    }
    text[size] = '\0';
    const bool parsed = updater_manifest_init_from_memory(manifest, text, size_t(size));
    free(text);
    return parsed;
}

bool updater_manifest_init_from_memory(UpdateManifest* manifest, const char* json_data, size_t json_size) {
    yora_check(manifest);
    yora_check(json_data);
    yora_check(json_size > 0);
    // The allocation hooks have to be in place before parsing, because cJSON takes the memory for
    // the tree through them and cJSON_Delete gives it back the same way.
    memmgr_hooks_install_cjson(cJSON_InitHooks);
    cJSON* root = cJSON_ParseWithLength(json_data, json_size);
    // Returning before the first field is written is what keeps the old record intact on invalid
    // JSON. Valid JSON with none of the keys still succeeds, with version 0.
    if(!root) return false;

    manifest->version = read_u32(root, "version");
    manifest->target = read_u8(root, "target");
    manifest->updater_stage_crc32 = read_u32(root, "updater_stage_crc32", &manifest->has_updater_stage_crc32);
    read_string(root, "updater_stage", manifest->updater_stage);
    read_string(root, "updater_resources", manifest->updater_resources);
    read_string(root, "updater_sil_fw", manifest->updater_sil_fw);
    read_string(root, "updater_sil_radio_fw", manifest->updater_sil_radio_fw);
    read_string(root, "updater_dfu", manifest->updater_dfu);
    read_string(root, "update_name", manifest->update_name);
    manifest->security_flags = read_u32(root, "security_flags");

    // The strings read above belong to this tree, so it is deleted after the last field has been
    // filled.
    cJSON_Delete(root);
    return true;
}

// Run this once after each parse: a second call would put the prefix in front of paths that
// already have it.
void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix) {
    yora_check(manifest);
    yora_check(prefix);
    YoraString* joined = yora_string_alloc();
    for(YoraString* UpdateManifest::*field : kPaths) {
        YoraString* path = manifest->*field;
        if(yora_string_empty(path)) continue;
        // Starts again from the bare prefix for each field, so the previous file's name does not
        // stay in the joined path.
        yora_string_set_str(joined, prefix);
        path_append(joined, yora_string_get_cstr(path));
        yora_string_set(path, joined);
    }
    yora_string_free(joined);
}

const YoraString* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path) {
    yora_check(manifest);
    const unsigned index = unsigned(path);
    // The unsigned conversion lets one comparison cover both ends: 5 is out of range, and a
    // negative value becomes a huge index.
    if(index >= sizeof kPaths / sizeof kPaths[0]) return nullptr;
    return manifest->*kPaths[index];
}

const YoraString* updater_manifest_get_update_name(const UpdateManifest* manifest) {
    yora_check(manifest);
    return manifest->update_name;
}

bool updater_manifest_has_updater_stage_crc32(const UpdateManifest* manifest) {
    yora_check(manifest);
    return manifest->has_updater_stage_crc32;
}

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest) {
    yora_check(manifest);
    return manifest->updater_stage_crc32;
}

uint8_t updater_manifest_get_target(const UpdateManifest* manifest) {
    yora_check(manifest);
    return manifest->target;
}

uint32_t updater_manifest_get_version(const UpdateManifest* manifest) {
    yora_check(manifest);
    return manifest->version;
}

uint32_t updater_manifest_get_security_flags(const UpdateManifest* manifest) {
    yora_check(manifest);
    return manifest->security_flags;
}
