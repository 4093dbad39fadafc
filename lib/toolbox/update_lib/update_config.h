// The update pointer file and the validation of the update it points to:
// manifest version, hardware target, the stage file and its CRC-32.
#pragma once
#include <stdbool.h>

#include "storage.h"
#include "update_manifest.h"

#ifdef __cplusplus
extern "C" {
#endif

// Where the main firmware leaves the full path of the update manifest.
#define UPDATE_CONFIG_POINTER_FILE_PATH "/ext/.sys_update.txt"

typedef struct UpdateConfig UpdateConfig;

typedef enum {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

// The pointer file's first 255 bytes, taken as they are, become the manifest
// path. On failure the output is empty.
bool update_config_read_pointer_file(Storage* storage, YoraString* manifest_path_output);

UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* state);

// Loads the manifest at that path and validates the update; the checks run in
// a fixed order and stop at the first failure.
UpdateConfigValidation update_config_load(UpdateConfig* state, const char* update_manifest_path);

// Its contents are meaningful only after a load that returned OK.
const UpdateManifest* update_config_get_manifest(const UpdateConfig* state);

#ifdef __cplusplus
}
#endif
