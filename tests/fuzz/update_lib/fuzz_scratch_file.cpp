/*
 * Serves fuzz inputs as files of a host directory that the storage shows under /ext. The directory
 * and its storage are made on first use and shared by later calls.
 */
#include "fuzz_scratch_file.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "chip_flash_host.h"
#include "flash_model.h"
#include "host_dir_storage.h"
#include "yora_core.h"

namespace {
std::string g_root;
Storage* g_storage = nullptr;
std::string g_path;
}  // namespace

Storage* fuzz_storage() {
    if(!g_storage) {
        // Under TMPDIR (scripts/fuzz-all points it at a tmpfs): a file written per
        // input on a busy disk waits for the disk.
        std::string tmpl = (std::filesystem::temp_directory_path() / "update_lib_fuzz_XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so tmpl holds the real path afterwards.
        if(!mkdtemp(tmpl.data())) abort();
        g_root = tmpl;
        HostDirStorageConfig config;
        config.root = g_root;
        g_storage = host_dir_storage_alloc(config);
    }
    return g_storage;
}

const char* fuzz_put_file(const char* name, const uint8_t* data, size_t size) {
    fuzz_storage();
    const std::string host = g_root + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    FILE* f = std::fopen(host.c_str(), "wb");
    if(!f) abort();
    if(size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    // The returned pointer belongs to this one string, so the next call makes it invalid; a caller
    // with several files must not hold on to earlier paths.
    g_path = std::string("/ext/") + name;
    return g_path.c_str();
}

void fuzz_init_runtime() {
    yora_log_init();
    yora_log_set_level(YoraLogLevelNone);
    static FlashModel* flash = flash_model_alloc(FlashModelConfig{});
    chip_flash_host_attach(flash);
}
