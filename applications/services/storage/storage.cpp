// The storage service: builds the Storage object, mounts the card's two
// partitions, publishes the record "storage" and serves requests for ever.
#include <stdlib.h>

#include "storage_glue.h"
#include "storage_i.h"
#include "storage_power_link.h"
#include "storage_processing.h"
#include "storage_srv.h"
#include "storages/storage_ext_sdmmc.h"
#include "check.h"
#include "log.h"
#include "pubsub.h"
#include "record.h"
#include "yora_event_flag.h"
#include "yora_message_queue.h"
#include "yora_string.h"

#define TAG "Storage"

namespace {

constexpr uint32_t kQueueLength = 8;
constexpr size_t kScratchPathReserve = 256;
// A backup partition this big comes from an old partition table: the current
// one gives it 256 MiB. 512 MiB is still accepted.
constexpr uint64_t kBackupPartitionTooBig = 513ull * 1024 * 1024;

void storage_power_event_callback(const void* message, void* context) {
    yora_assert(message);
    yora_assert(context);
    if(*static_cast<const uint8_t*>(message) == STORAGE_POWER_EVENT_SHUTDOWN) {
        storage_common_shutdown(static_cast<Storage*>(context));
    }
}

// Mounts /bkp and, when it looks like the current partition table, /ext.
void storage_mount_card(Storage* app) {
    StorageData* backup = &app->storage[ST_BKP];

    FS_Error error = storage_ext_init_bsp();
    if(error != FSE_OK) {
        YORA_LOG_E(TAG, "Storage bsp init failed: %d", error);
        return;
    }
    if(storage_ext_mount(backup) != FSE_OK) {
        YORA_LOG_E(TAG, "Backup mount failed: %s", storage_data_status_text(backup));
        return;
    }
    uint64_t total = 0;
    uint64_t free_space = 0;
    uint64_t partition_size = 0;
    if(storage_process_common_fs_info(app, "/bkp", &total, &free_space) != FSE_OK ||
       storage_ext_partition_size(backup, &partition_size) != FSE_OK) {
        YORA_LOG_E(TAG, "Backup check failed: %s", storage_data_status_text(backup));
        storage_ext_unmount(backup);
        return;
    }
    if(partition_size >= kBackupPartitionTooBig) {
        YORA_LOG_E(
            TAG,
            "Backup partition is too big, probably old partition table, size: %lluMiB",
            static_cast<unsigned long long>(partition_size >> 20));
        storage_ext_unmount(backup);
        return;
    }
    backup->read_only = true;
    StorageData* external = &app->storage[ST_EXT];
    if(storage_ext_mount(external) != FSE_OK) {
        YORA_LOG_E(TAG, "External mount failed: %s", storage_data_status_text(external));
    }
}

}  // namespace

Storage* storage_app_alloc(void) {
    auto* app = static_cast<Storage*>(calloc(1, sizeof(Storage)));
    app->message_queue = yora_message_queue_alloc(kQueueLength, sizeof(StorageMessage));
    app->shutdown_gate = yora_event_flag_alloc();
    yora_event_flag_set(app->shutdown_gate, 1);
    app->pubsub = yora_pubsub_alloc();
    app->path_aliased = yora_string_alloc();
    yora_string_reserve(app->path_aliased, kScratchPathReserve);
    app->path_storage = yora_string_alloc();
    yora_string_reserve(app->path_storage, kScratchPathReserve);

    // Blocks until the power service has published its record; say so, as
    // nothing else will be heard of the card until then.
    if(!yora_record_exists(RECORD_POWER)) YORA_LOG_I(TAG, "Waiting for the power service");
    auto* power = static_cast<Power*>(yora_record_open(RECORD_POWER));
    yora_check(power_get_pubsub);
    yora_pubsub_subscribe(power_get_pubsub(power), storage_power_event_callback, app);
    yora_record_close(RECORD_POWER);

    for(auto& storage : app->storage) storage_data_init(&storage);
    storage_ext_init(&app->storage[ST_BKP], 0);
    storage_ext_init(&app->storage[ST_EXT], 1);
    app->storage[ST_BKP].read_only = false;
    app->storage[ST_EXT].read_only = false;

    storage_mount_card(app);
    return app;
}

int32_t storage_srv(void* p) {
    (void)p;
    Storage* app = storage_app_alloc();
    yora_record_create(RECORD_STORAGE, app);
    for(;;) {
        yora_event_flag_wait(app->shutdown_gate, 1, YoraFlagWaitAll | YoraFlagNoClear, YoraWaitForever);
        StorageMessage message;
        if(yora_message_queue_get(app->message_queue, &message, YoraWaitForever) == YoraStatusOk) {
            storage_process_message(app, &message);
        }
    }
    return 0;
}
