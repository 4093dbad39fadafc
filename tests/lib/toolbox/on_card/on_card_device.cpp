/*
 * Boots a simulated kernel with two threads, the storage service and a client that runs the body,
 * and blocks until the simulation ends. The client supplies the power record, waits for the
 * storage record, runs the body and then halts the kernel. That halt is what marks a completed
 * run; another end reason is reported as an error.
 */
#include "on_card_device.h"

#include "pubsub.h"
#include "record.h"
#include "sim_kernel.h"
#include "storage_power_link.h"
#include "storage_srv.h"
#include "task.h"
#include "thread.h"
#include "yora_hal_sdmmc_host.h"

namespace {

// The storage service waits for the power record; the power service itself
// is not part of these runs.
YoraPubSub* g_power_pubsub = nullptr;
struct {
    int unused;
} g_power;

int32_t client(void* context) {
    // Allocated before the record appears, so whoever opens the power record already finds a
    // pubsub behind power_get_pubsub.
    g_power_pubsub = yora_pubsub_alloc();
    yora_record_create(RECORD_POWER, &g_power);
    auto* storage = static_cast<Storage*>(yora_record_open(RECORD_STORAGE));
    (*static_cast<const std::function<void(Storage*)>*>(context))(storage);
    yora_record_close(RECORD_STORAGE);
    sim_kernel_end(SimKernelEndHalted, "client done");
    return 0;
}

}  // namespace

extern "C" YoraPubSub* power_get_pubsub(Power*) { return g_power_pubsub; }

bool on_card_device_run(const std::string& image, const std::function<void(Storage*)>& body, std::string* error) {
    SdCardModel* card = sdcard_model_open_image(image.c_str(), SdCardConfig{}, error);
    if (card == nullptr) return false;
    sim_kernel_reset(nullptr);
    yora_hal_sdmmc_host_attach(card);
    yora_record_init();
    YoraThread* service = yora_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
    yora_thread_set_appid(service, "storage");
    yora_thread_start(service);
    YoraThread* tester = yora_thread_alloc_ex("Tester", 8192, client, const_cast<std::function<void(Storage*)>*>(&body));
    yora_thread_set_appid(tester, "tester");
    yora_thread_start(tester);
    vTaskStartScheduler();
    const bool ended = sim_kernel_end_reason() == SimKernelEndHalted;
    if (!ended) *error = std::string("the run ended early: ") + (sim_kernel_end_message() ? sim_kernel_end_message() : "");
    // The host is detached before the card is freed, so it keeps no pointer to a dead model.
    yora_hal_sdmmc_host_attach(nullptr);
    sdcard_model_free(card);
    return ended;
}
