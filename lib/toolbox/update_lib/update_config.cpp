/*
 * Finds the manifest of a pending update and decides whether that update fits this device. The
 * path comes from the pointer file; a load then parses the manifest into the record held by
 * UpdateConfig and checks its version, hardware target and stage file in turn. Manifest and stage
 * share a single file handle, so the first is closed before the second is opened. The manifest
 * handed to callers belongs to the config and ends with it.
 */
#include "update_config.h"

#include <stdlib.h>

#include "crc32_calc.h"
#include "path.h"
#include "yora_core.h"
#include "yora_hal_version.h"
#include "yora_string.h"

#define TAG "Updater"

struct UpdateConfig {
    Storage* storage;
    // Serves the manifest first and the stage file second, so it must be closed between the two
    // opens.
    File* file;
    // Owned here and reused by later loads; a manifest that cannot be opened or parsed leaves the
    // values of the load before it.
    UpdateManifest* config;
};

namespace {

constexpr uint32_t kManifestVersion = 1;
// Longest path taken from the pointer file, not counting the terminator, for which the read buffer
// has one byte more.
constexpr size_t kPointerMax = 255;

}  // namespace

bool update_config_read_pointer_file(Storage* storage, YoraString* manifest_path_output) {
    yora_check(storage);
    yora_check(manifest_path_output);
    File* file = storage_file_alloc(storage);
    // Cleared before the open, so that a failure cannot leave the path of an earlier call in the
    // output.
    yora_string_reset(manifest_path_output);
    bool result = false;

    YORA_LOG_D(TAG, "Reading ptr: %s", UPDATE_CONFIG_POINTER_FILE_PATH);
    if(!storage_file_open(file, UPDATE_CONFIG_POINTER_FILE_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        YORA_LOG_E(TAG, "Ptr open failed: %s, Err: %s", UPDATE_CONFIG_POINTER_FILE_PATH,
                   storage_error_get_desc(storage_file_get_error(file)));
    } else {
        char buffer[kPointerMax + 1];
        const uint16_t count = uint16_t(storage_file_read(file, buffer, kPointerMax));
        const FS_Error error = storage_file_get_error(file);
        // An empty file can be read without an error yet names no manifest, so a count of 0 fails
        // too.
        if(error != FSE_OK || count == 0 || count > kPointerMax) {
            YORA_LOG_E(TAG, "Ptr read failed: %s, Bytes: %d", storage_error_get_desc(error), count);
        } else {
            buffer[count] = '\0';
            yora_string_set_str(manifest_path_output, buffer);
            YORA_LOG_D(TAG, "Update path read: '%s'", buffer);
            result = true;
        }
    }
    if(storage_file_is_open(file)) storage_file_close(file);
    storage_file_free(file);
    return result;
}

UpdateConfig* update_config_alloc(void) {
    UpdateConfig* state = static_cast<UpdateConfig*>(calloc(1, sizeof(UpdateConfig)));
    state->storage = static_cast<Storage*>(yora_record_open(RECORD_STORAGE));
    state->file = storage_file_alloc(state->storage);
    state->config = updater_manifest_alloc();
    return state;
}

void update_config_free(UpdateConfig* state) {
    yora_check(state);
    updater_manifest_free(state->config);
    // The handle was allocated from the storage record, so it is released before that record is
    // closed.
    storage_file_free(state->file);
    yora_record_close(RECORD_STORAGE);
    free(state);
}

const UpdateManifest* update_config_get_manifest(const UpdateConfig* state) {
    yora_check(state);
    return state->config;
}

namespace {

// Some failures return with the handle still to be closed, such as a failed open;
// update_config_load does that for every way out.
UpdateConfigValidation validate(UpdateConfig* state, const char* manifest_path, const char* dirname) {
    File* file = state->file;
    if(!storage_file_open(file, manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        YORA_LOG_E(TAG, "Failed to open manifest '%s'", manifest_path);
        return UpdateConfigValidationManifestPathInvalid;
    }
    if(!updater_manifest_init_from_file(state->config, file)) {
        YORA_LOG_E(TAG, "Failed to read manifest '%s'", manifest_path);
        storage_file_close(file);
        return UpdateConfigValidationManifestInvalid;
    }
    storage_file_close(file);
    // Has to come after the parse, which stores the paths as the manifest gives them, and before
    // the stage is opened, so that the stage is looked for relative to the manifest's own
    // directory.
    updater_manifest_prefix_paths(state->config, dirname);

    const YoraString* stage = updater_manifest_get_path(state->config, UpdateManifestPathStage);
    const char* stage_path = yora_string_get_cstr(stage);
    YORA_LOG_I(TAG, "Updater stage from manifest: %s", stage_path);

    const uint32_t version = updater_manifest_get_version(state->config);
    // A manifest without a usable version number arrives here as 0 and is refused just as version
    // 2 would be.
    if(version != kManifestVersion) {
        YORA_LOG_E(TAG, "Manifest version mismatch: expected %d, got %lu", int(kManifestVersion),
                   (unsigned long)version);
        return UpdateConfigValidationOutdatedManifestVersion;
    }
    const uint8_t target = updater_manifest_get_target(state->config);
    const uint8_t device = yora_hal_version_get_hw_target();
    // A target that is missing or is not a whole number from 0 to 255 reads as 0, so a device with
    // target 21 refuses it.
    if(target != device) {
        YORA_LOG_E(TAG, "Target mismatch: manifest for '%u', device is '%u'", unsigned(target), unsigned(device));
        return UpdateConfigValidationTargetMismatch;
    }
    // Prefixing skips empty paths, so a manifest that names no stage still shows up as empty here,
    // not as the bare directory.
    if(yora_string_empty(stage)) {
        YORA_LOG_E(TAG, "Stage path is empty in manifest");
        return UpdateConfigValidationStageMissing;
    }
    if(!storage_file_open(file, stage_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        YORA_LOG_E(TAG, "Failed to open stage file %s", stage_path);
        return UpdateConfigValidationStageMissing;
    }
    // Without a CRC in the manifest the default 0 is left, which an empty
    // stage file would match.
    if(!updater_manifest_has_updater_stage_crc32(state->config)) {
        storage_file_close(file);
        YORA_LOG_E(TAG, "Stage %s has no CRC-32 in manifest", stage_path);
        return UpdateConfigValidationStageIntegrityError;
    }
    const uint32_t crc = crc32_calc_file(file, nullptr, nullptr);
    storage_file_close(file);
    const uint32_t expected = updater_manifest_get_updater_stage_crc32(state->config);
    if(crc != expected) {
        YORA_LOG_E(TAG, "Stage %s CRC mismatch: expected %08lX, got %08lX", stage_path, (unsigned long)expected,
                   (unsigned long)crc);
        return UpdateConfigValidationStageIntegrityError;
    }
    return UpdateConfigValidationOK;
}

}  // namespace

UpdateConfigValidation update_config_load(UpdateConfig* state, const char* update_manifest_path) {
    yora_check(state);
    yora_check(update_manifest_path);
    YoraString* dirname = yora_string_alloc();
    path_extract_dirname(update_manifest_path, dirname);
    // The directory text is lent to validate, so the string is freed after it returns.
    const UpdateConfigValidation result = validate(state, update_manifest_path, yora_string_get_cstr(dirname));
    // A handle whose open failed still counts as open.
    if(storage_file_is_open(state->file)) storage_file_close(state->file);
    yora_string_free(dirname);
    return result;
}
