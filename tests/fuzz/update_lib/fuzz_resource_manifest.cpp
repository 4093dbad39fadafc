// The resource manifest reader on arbitrary text, with its own promise as the
// oracle: the backward walk returns the forward walk's entries in reverse.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_scratch_file.h"
#include "manifest.h"
#include "yora_string.h"

namespace {

std::string describe(const ResourceManifestEntry* e) {
    std::string text(1, char('0' + e->type));
    text += yora_string_get_cstr(e->name);
    text += ':' + std::to_string(e->size) + ':' + std::string(reinterpret_cast<const char*>(e->hash), 16);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_init_runtime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = fuzz_put_file("Manifest", data, size);
    ResourceManifestReader* reader = resource_manifest_reader_alloc(fuzz_storage());
    if(resource_manifest_reader_open(reader, path)) {
        // Each line holds at most one entry, so more calls than bytes is a hang.
        const size_t bound = size + 2;
        std::vector<std::string> forward;
        while(ResourceManifestEntry* e = resource_manifest_reader_next(reader)) {
            forward.push_back(describe(e));
            if(forward.size() > bound) abort();
        }
        std::vector<std::string> backward;
        while(ResourceManifestEntry* e = resource_manifest_reader_previous(reader)) {
            backward.push_back(describe(e));
            if(backward.size() > bound) abort();
        }
        if(std::vector<std::string>(forward.rbegin(), forward.rend()) != backward) abort();
    }
    resource_manifest_reader_free(reader);
    return 0;
}
