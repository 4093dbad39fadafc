/*
 * Loads a JSON file into a cJSON tree, serves booleans from it and saves the tree when the
 * instance is freed. Opening fixes the path and leaves either a usable object or, on error, a null
 * root. A read that falls back to a default stores it through the write method, which marks the
 * tree for saving. Reads and writes need an open that did not return an error, and a failed save
 * is reported only by the final free.
 */
#include "json_config.h"

#include <stdlib.h>
#include <string.h>

#include <cJSON.h>

#include "memmgr_hooks.h"
#include "storage.h"
#include "yora_core.h"

#define TAG "JsonConfig"

struct JsonConfig {
    char* file_path;
    // Owned here. Null before opening and after a failed open, which makes the read and write
    // checks fire and stops free from overwriting a file that was not loaded.
    cJSON* root;
    bool write_pending;
};

namespace {

Storage* open_storage() { return static_cast<Storage*>(yora_record_open(RECORD_STORAGE)); }
void close_storage() { yora_record_close(RECORD_STORAGE); }

void start_empty(JsonConfig* inst) {
    inst->root = cJSON_CreateObject();
    // Marked at once, so that even an untouched instance replaces an empty or malformed file with
    // a valid object.
    inst->write_pending = true;
}

}  // namespace

JsonConfig* json_config_alloc(void) { return static_cast<JsonConfig*>(calloc(1, sizeof(JsonConfig))); }

JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path) {
    yora_check(inst);
    yora_check(file_path);
    // One open per instance: the path is set below even if the open then fails.
    yora_check(inst->file_path == nullptr);
    // Must precede the first cJSON allocation, since cJSON later frees the tree through whichever
    // hooks are in force by then.
    memmgr_hooks_install_cjson(cJSON_InitHooks);
    const size_t path_size = strlen(file_path) + 1;
    inst->file_path = static_cast<char*>(malloc(path_size));
    memcpy(inst->file_path, file_path, path_size);

    Storage* storage = open_storage();
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = JsonConfigStatusOk;
    if (!storage_file_open(file, file_path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
        status = JsonConfigStatusError;
    } else {
        const uint64_t size = storage_file_size(file);
        if (size == 0) {
            start_empty(inst);
            status = JsonConfigStatusMissing;
        } else if (size > JSON_CONFIG_MAX_FILE_SIZE) {
            // The heap crashes on a request it cannot meet; a huge file on the
            // card must not stop every boot.
            YORA_LOG_E(TAG, "%s: %lu bytes is too large", file_path, static_cast<unsigned long>(size));
            status = JsonConfigStatusError;
        } else {
            // The extra zeroed byte ends the text for cJSON_Parse.
            auto* text = static_cast<char*>(calloc(1, static_cast<size_t>(size) + 1));
            if (storage_file_read(file, text, static_cast<size_t>(size)) != size) {
                status = JsonConfigStatusError;
            } else {
                inst->root = cJSON_Parse(text);
                // A top level that is no object has no keys to keep, and
                // writes into it would be lost: as malformed as bad text.
                if (!cJSON_IsObject(inst->root)) {
                    // Also reached with null from a failed parse, which cJSON_Delete ignores.
                    cJSON_Delete(inst->root);
                    start_empty(inst);
                    status = JsonConfigStatusMissing;
                }
            }
            free(text);
        }
    }
    storage_file_free(file);
    close_storage();
    return status;
}

JsonConfigStatus json_config_read_bool(JsonConfig* inst, const char* key, bool* val, const bool* val_default) {
    yora_check(inst);
    yora_check(inst->root);
    yora_check(key);
    yora_check(val);
    const cJSON* item = cJSON_GetObjectItem(inst->root, key);
    // False for a null item too, so an absent key and one holding another type take the same path:
    // a string under the key is replaced by the default, if there is one.
    if (cJSON_IsBool(item)) {
        *val = cJSON_IsTrue(item);
        return JsonConfigStatusOk;
    }
    if (val_default != nullptr) {
        json_config_write_bool(inst, key, *val_default);
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_write_bool(JsonConfig* inst, const char* key, bool val) {
    yora_check(inst);
    yora_check(inst->root);
    yora_check(key);
    // A file may name a key more than once; a read finds the first, so
    // every one goes.
    while (cJSON_GetObjectItem(inst->root, key) != nullptr) {
        cJSON_DeleteItemFromObject(inst->root, key);
    }
    // The new item goes to the end of the object, under the spelling given in this call.
    cJSON_AddItemToObject(inst->root, key, cJSON_CreateBool(val));
    inst->write_pending = true;
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_free(JsonConfig* inst) {
    yora_check(inst);
    JsonConfigStatus status = JsonConfigStatusOk;
    if (inst->write_pending && inst->root != nullptr) {
        Storage* storage = open_storage();
        File* file = storage_file_alloc(storage);
        char* text = cJSON_Print(inst->root);
        if (!storage_file_open(file, inst->file_path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            status = JsonConfigStatusError;
        } else {
            const size_t length = strlen(text);
            if (storage_file_write(file, text, length) != length) {
                status = JsonConfigStatusError;
            }
            if (!storage_file_close(file)) {
                status = JsonConfigStatusError;
            }
        }
        // cJSON_Print allocated the text through the hooks, so it goes back the same way rather
        // than through free.
        cJSON_free(text);
        storage_file_free(file);
        close_storage();
    }
    // Reached after a failed save as well; the changes are then gone and only the status tells.
    free(inst->file_path);
    cJSON_Delete(inst->root);
    free(inst);
    return status;
}
