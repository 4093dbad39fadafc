#include "card_device_run.h"

#include "record.h"
#include "storage_power_link.h"
#include "storage_srv.h"
#include "yora_hal_sdmmc_host.h"

namespace {

YoraPubSub* g_power_pubsub = nullptr;
struct {
    int unused;
} g_power;

void with_storage(const std::function<void(Storage*)>& body) {
    auto* storage = static_cast<Storage*>(yora_record_open(RECORD_STORAGE));
    body(storage);
    yora_record_close(RECORD_STORAGE);
}

// The context is the address of CardRunOptions::second, so the caller's options must live until
// the run ends.
int32_t second_client(void* context) {
    with_storage(*static_cast<const std::function<void(Storage*)>*>(context));
    return 0;
}

}  // namespace

extern "C" YoraPubSub* power_get_pubsub(Power*) { return g_power_pubsub; }

YoraPubSub* card_device_power_pubsub() { return g_power_pubsub; }

namespace {
SdCardModel* g_card = nullptr;
uint64_t g_blocks_written = 0;
}

SdCardModel* card_device_card() { return g_card; }
uint64_t card_device_blocks_written() { return g_blocks_written; }

DeviceRun card_device_run(const std::string& image, const std::function<void(Storage*)>& body,
                          const CardRunOptions& options) {
    static bool card_run_done = false;
    DeviceRun refused;
    if (card_run_done) {
        refused.message = "one card run per process: run the tests through ctest or one --gtest_filter at a time";
        return refused;
    }
    SdCardModel* card = sdcard_model_open_image(image.c_str(), options.card, &refused.message);
    if (card == nullptr) return refused;
    // Set only once the image has opened, so a failed open does not use up the process's single
    // run.
    card_run_done = true;
    yora_hal_sdmmc_host_attach(card);
    g_card = card;

    DeviceRunOptions run;
    run.before.push_back({"StorageSrv", "storage", 8192, storage_srv, nullptr});
    if (options.second) {
        run.after.push_back({"Client2", options.second_appid, 8192, second_client,
                             const_cast<std::function<void(Storage*)>*>(&options.second)});
    }
    run.log_level = options.log_level;
    run.echo_log = options.echo_log;
    run.expect = options.expect;
    run.kernel = options.kernel;
    DeviceRun result = device_run(
        [&] {
            // The pubsub comes first: creating the record can release the waiting storage service,
            // which may then ask for it.
            g_power_pubsub = yora_pubsub_alloc();
            yora_record_create(RECORD_POWER, &g_power);
            with_storage(body);
        },
        run);
    yora_hal_sdmmc_host_attach(nullptr);
    g_card = nullptr;
    // The count must be read before the model is freed; the global keeps it available afterwards.
    g_blocks_written = sdcard_model_blocks_written(card);
    sdcard_model_free(card);
    return result;
}
