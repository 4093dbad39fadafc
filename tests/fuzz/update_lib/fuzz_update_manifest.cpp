// The update manifest parser on arbitrary text. Every field is rewritten on
// each parse, so a record that held another manifest before ends up the same
// as a fresh one; a refused text leaves the record as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_scratch_file.h"
#include "update_manifest.h"
#include "yora_string.h"

namespace {

// Each value is nonzero or nonempty, so a field that a later parse fails to rewrite stands out
// against the fresh record.
constexpr char kOther[] =
    R"({"version": 7, "target": 9, "updater_stage_crc32": 5, "security_flags": 3, "updater_stage": "s",)"
    R"( "updater_resources": "r", "updater_sil_fw": "f", "updater_sil_radio_fw": "n", "updater_dfu": "d",)"
    R"( "update_name": "u"})";

// Flattens a record into one string for comparison. Zero bytes part the texts and each is copied
// by its size, so "ab" then "c" differs from "a" then "bc", and a zero byte inside a text is still
// compared.
std::string describe(const UpdateManifest* m) {
    std::string text = std::to_string(updater_manifest_get_version(m)) + ' ' +
                       std::to_string(updater_manifest_get_target(m)) + ' ' +
                       std::to_string(updater_manifest_get_updater_stage_crc32(m)) + ' ' +
                       std::to_string(updater_manifest_get_security_flags(m));
    for(int p = 0; p <= 4; ++p) {
        const YoraString* path = updater_manifest_get_path(m, UpdateManifestPath(p));
        text += '\0' + std::string(yora_string_get_cstr(path), yora_string_size(path));
    }
    const YoraString* name = updater_manifest_get_update_name(m);
    return text + '\0' + std::string(yora_string_get_cstr(name), yora_string_size(name));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_init_runtime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    UpdateManifest* fresh = updater_manifest_alloc();
    UpdateManifest* used = updater_manifest_alloc();
    if(!updater_manifest_init_from_memory(used, kOther, sizeof kOther - 1)) abort();
    const std::string before = describe(used);

    const bool parsed = updater_manifest_init_from_memory(fresh, text, size);
    // The same text must be accepted or refused whatever the record held before.
    if(updater_manifest_init_from_memory(used, text, size) != parsed) abort();
    // After a parse both records must match; after a refusal the used one must still describe the
    // other manifest.
    if(parsed ? describe(used) != describe(fresh) : describe(used) != before) abort();
    if(parsed) {
        // Prefixing changes the paths of fresh, so it comes after the comparison. Index 5 is one
        // past the five paths that describe reads and must give null.
        updater_manifest_prefix_paths(fresh, "/ext/update");
        if(updater_manifest_get_path(fresh, UpdateManifestPath(5))) abort();
    }
    updater_manifest_free(fresh);
    updater_manifest_free(used);
    return 0;
}
