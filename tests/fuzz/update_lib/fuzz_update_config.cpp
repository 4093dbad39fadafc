// The pointer file and the update validation on arbitrary files. The update
// configuration opens the "storage" record, which needs a thread of the
// device, so libFuzzer's own loop runs as one long-lived thread of the
// simulated device and every input is checked there.
//
// Input: byte 0 the device's hardware target, byte 1 the pointer file's
// length, the pointer file, two bytes (little-endian) the manifest's length,
// the manifest (/ext/pkg/m.json), and the rest the stage file
// (/ext/pkg/updater.bin).
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "chip_flash_host.h"
#include "fuzz_device_run.h"
#include "fuzz_scratch_file.h"
#include "host_dir_storage.h"
#include "otp_fixture.h"
#include "update_config.h"
#include "yora_core.h"
#include "yora_hal_version.h"

namespace {

uint8_t g_device_target = 0;

constexpr std::string_view kManifestPath = "/ext/pkg/m.json";
constexpr std::string_view kStagePath = "/ext/pkg/updater.bin";

// The host-directory storage maps paths below its root without confining
// them; a path that climbs out (or an escape that could spell one) is not
// served, so the fuzzer never reads the host's own files.
bool stays_inside(std::string_view text) {
    return text.find("..") == std::string_view::npos && text.find("\\u") == std::string_view::npos;
}

// The results this validation can return.
bool known_result(UpdateConfigValidation r) {
    switch(r) {
    case UpdateConfigValidationOK:
    case UpdateConfigValidationManifestPathInvalid:
    case UpdateConfigValidationManifestInvalid:
    case UpdateConfigValidationStageMissing:
    case UpdateConfigValidationStageIntegrityError:
    case UpdateConfigValidationTargetMismatch:
    case UpdateConfigValidationOutdatedManifestVersion:
        return true;
    default:
        return false;
    }
}

int one_input(const uint8_t* data, size_t size) {
    if(size < 4) return 0;
    // The device's target comes from its factory record, as on a chip.
    g_device_target = data[0];
    otp_provision_target(chip_flash_host_model(), g_device_target);
    const size_t pointer_size = data[1] < size - 2 ? data[1] : size - 2;
    const std::string_view pointer(reinterpret_cast<const char*>(data + 2), pointer_size);
    size_t at = 2 + pointer_size;
    if(size - at < 2) return 0;
    const size_t manifest_size = std::min<size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
    at += 2;
    const std::string_view manifest(reinterpret_cast<const char*>(data + at), manifest_size);
    at += manifest_size;
    if(!stays_inside(pointer) || !stays_inside(manifest)) return 0;

    fuzz_put_file(".sys_update.txt", data + 2, pointer_size);
    fuzz_put_file("pkg/m.json", data + 2 + pointer_size + 2, manifest_size);
    fuzz_put_file("pkg/updater.bin", data + at, size - at);

    Storage* storage = fuzz_storage();
    YoraString* path = yora_string_alloc();
    const bool read = update_config_read_pointer_file(storage, path);
    const size_t length = yora_string_size(path);
    // The path is the pointer file's first bytes, at most 255, up to a zero
    // byte (a pointer starting with one reads as an empty path, which no
    // manifest open accepts); a failed read leaves it empty.
    const std::string_view head = pointer.substr(0, 255);
    if(read ? head.substr(0, head.find('\0')) != yora_string_get_cstr(path) : length != 0) abort();

    UpdateConfig* config = update_config_alloc();
    const UpdateConfigValidation result =
        update_config_load(config, read ? yora_string_get_cstr(path) : std::string(kManifestPath).c_str());
    if(!known_result(result) || host_dir_storage_open_files(storage) != 0) abort();
    if(result == UpdateConfigValidationOK) {
        const UpdateManifest* m = update_config_get_manifest(config);
        if(updater_manifest_get_version(m) != 1 || updater_manifest_get_target(m) != g_device_target) abort();
        const YoraString* stage = updater_manifest_get_path(m, UpdateManifestPathStage);
        if(yora_string_empty(stage)) abort();
        if(kStagePath == yora_string_get_cstr(stage)) {
            const uint32_t crc = uint32_t(crc32(0, data + at, uInt(size - at)));
            if(crc != updater_manifest_get_updater_stage_crc32(m)) abort();
        }
    }
    update_config_free(config);
    yora_string_free(path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return fuzz_run_on_device(argc, argv, one_input);
}
