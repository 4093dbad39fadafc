/*
 * Loads four install choices from a JSON file and can delete that file. One table pairs each key
 * with a pointer to member, so loading is a single loop over it, and a further choice needs a
 * struct member and a row here.
 */
#include "session_config.h"

#include "json_config.h"
#include "storage.h"
#include "yora_core.h"

namespace {

struct SessionKey {
    const char* key;
    bool UpdaterSessionConfig::*field;
};

constexpr SessionKey kSessionKeys[] = {
    {"do_update_u5_firmware", &UpdaterSessionConfig::do_update_u5_firmware},
    {"do_update_917_firmware", &UpdaterSessionConfig::do_update_917_firmware},
    {"do_update_917_radio_stack", &UpdaterSessionConfig::do_update_917_radio_stack},
    {"do_update_resources", &UpdaterSessionConfig::do_update_resources},
};

}  // namespace

bool updater_session_config_load(UpdaterSessionConfig* config) {
    yora_check(config);
    JsonConfig* json = json_config_alloc();
    const JsonConfigStatus opened = json_config_open(json, UPDATER_SESSION_CONFIG_PATH);
    // With the file unopened there is nothing to read, so the flags are simply set.
    if(opened == JsonConfigStatusError) {
        for(const SessionKey& k : kSessionKeys) config->*k.field = true;
        json_config_free(json);
        return false;
    }
    const bool install = true;
    for(const SessionKey& k : kSessionKeys) {
        config->*k.field = true;
        json_config_read_bool(json, k.key, &(config->*k.field), &install);
    }
    // The flags are filled by now; the status of closing the handle only decides what the caller
    // is told.
    return json_config_free(json) == JsonConfigStatusOk;
}

bool updater_session_config_delete(void) {
    Storage* storage = static_cast<Storage*>(yora_record_open(RECORD_STORAGE));
    const FS_Error error = storage_common_remove(storage, UPDATER_SESSION_CONFIG_PATH);
    yora_record_close(RECORD_STORAGE);
    return error == FSE_OK || error == FSE_NOT_EXIST;
}
