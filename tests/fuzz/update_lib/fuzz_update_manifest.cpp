// The update manifest parser on arbitrary text.
#include <cstddef>
#include <cstdint>

#include "fuzz_scratch_file.h"
#include "update_manifest.h"
#include "yora_string.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_init_runtime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0) return 0;
    UpdateManifest* manifest = updater_manifest_alloc();
    if(updater_manifest_init_from_memory(manifest, reinterpret_cast<const char*>(data), size)) {
        updater_manifest_prefix_paths(manifest, "/ext/update");
        for(int p = 0; p <= 5; ++p) {
            const YoraString* path = updater_manifest_get_path(manifest, UpdateManifestPath(p));
            if(path) (void)yora_string_size(path);
        }
        (void)updater_manifest_get_version(manifest);
    }
    updater_manifest_free(manifest);
    return 0;
}
