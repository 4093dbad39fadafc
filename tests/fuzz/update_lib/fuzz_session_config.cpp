// The update session file (a JSON configuration) on arbitrary bytes, read
// through the storage API on a thread of the simulated device as the worker
// reads it. What must hold for every input: each choice is a JSON boolean the
// file gave it or "install"; the file written back reads again as the same
// choices with every key present; no file stays open; the removal leaves no
// file.
#include <cJSON.h>

#include <cstdlib>
#include <string>

#include "fuzz_device_run.h"
#include "fuzz_scratch_file.h"
#include "host_dir_storage.h"
#include "json_config.h"
#include "session_config.h"
#include "yora_core.h"

namespace {


constexpr const char* kKeys[] = {"do_update_u5_firmware", "do_update_917_firmware", "do_update_917_radio_stack",
                                 "do_update_resources"};

bool UpdaterSessionConfig::*const kFields[] = {
    &UpdaterSessionConfig::do_update_u5_firmware, &UpdaterSessionConfig::do_update_917_firmware,
    &UpdaterSessionConfig::do_update_917_radio_stack, &UpdaterSessionConfig::do_update_resources};

int one_input(const uint8_t* data, size_t size) {
    fuzz_put_file(".update_session.json", data, size);
    Storage* storage = fuzz_storage();
    UpdaterSessionConfig first{};
    updater_session_config_load(&first);
    if(host_dir_storage_open_files(storage) != 0) abort();

    // A top-level object's boolean is taken as it is; anything else reads as
    // install. Keys match whatever their case, the first match counting, as
    // the configuration reader looks them up. The text ends at its first zero
    // byte; a file over the configuration's limit is not read at all.
    const std::string text(reinterpret_cast<const char*>(data), size);
    cJSON* root = size <= JSON_CONFIG_MAX_FILE_SIZE ? cJSON_Parse(text.c_str()) : nullptr;
    for(size_t i = 0; i < 4; ++i) {
        const cJSON* item = cJSON_IsObject(root) ? cJSON_GetObjectItem(root, kKeys[i]) : nullptr;
        if(cJSON_IsBool(item) && first.*kFields[i] != bool(cJSON_IsTrue(item))) abort();
        if(!cJSON_IsObject(root) && !(first.*kFields[i])) abort();
    }
    cJSON_Delete(root);

    UpdaterSessionConfig again{};
    if(!updater_session_config_load(&again)) abort();
    for(bool UpdaterSessionConfig::*field : kFields) {
        if(first.*field != again.*field) abort();
    }
    if(host_dir_storage_open_files(storage) != 0) abort();
    if(!updater_session_config_delete() || updater_session_config_delete() == false) abort();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return fuzz_run_on_device(argc, argv, one_input);
}
