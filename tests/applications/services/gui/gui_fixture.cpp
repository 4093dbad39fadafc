/*
 * Boots the GUI service with both display services inside one simulated device run and gives the
 * caller's body a fixture that points at the live Gui and the two panel models. The host models
 * are reset and wired up before the SPI start, and the power and storage records exist before the
 * service threads start. The chain model, the storage and the scratch directory live on the host
 * around the run, while the panel is attached and detached inside it.
 */
#include "gui_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "back_display.h"
#include "chip_front_display_host.h"
#include "chip_gpio_host.h"
#include "chip_spi_host.h"
#include "front_display.h"
#include "font_registry.h"
#include "front_display_power_link.h"
#include "host_dir_storage.h"
#include "memmgr_heap.h"
#include "pubsub.h"
#include "record.h"
#include "ssd1320_wiring.h"
#include "storage.h"
#include "thread.h"
#include "yora_hal_spi.h"

// A stand-in power service: events nobody publishes and a battery that is
// ready, so the front display starts at once.
struct Power {
    YoraPubSub* pubsub;
    bool battery_ready;
};
YoraPubSub* power_get_pubsub(Power* power) { return power->pubsub; }
bool power_is_battery_ready(Power* power) { return power->battery_ready; }

namespace {

// Every drive other than Low counts as power on for the chain.
void chain_power(void* context, ChipGpioDrive drive) {
    led_chain_model_set_power(static_cast<LedChainModel*>(context), drive != ChipGpioDrive::Low);
}

int32_t font_registry_hook(void*) {
    font_registry_startup();
    return 0;
}

YoraThread* start(const char* name, const char* appid, uint32_t stack, YoraThreadCallback body, bool trace = false) {
    YoraThread* thread = yora_thread_alloc_ex(name, stack, body, nullptr);
    yora_thread_set_appid(thread, appid);
    // Tracing is switched on between allocation and start, so the blocks the thread takes in its
    // very first steps are counted too.
    if(trace) memmgr_heap_enable_thread_trace(yora_thread_get_id(thread));
    yora_thread_start(thread);
    return thread;
}

}  // namespace

std::array<uint8_t, 160 * 80> GuiFixture::back_levels() const { return ssd1320_model_levels(panel); }
std::array<uint8_t, 72 * 16 * 3> GuiFixture::front_picture() const { return led_chain_model_picture(chain); }

DeviceRun gui_run(const std::function<void(GuiFixture&)>& body, const GuiRunOptions& options) {
    std::string root = options.storage_root;
    std::string scratch;
    if(root.empty()) {
        // mkdtemp writes the final name over the X's, so it needs a writable array. Only this
        // branch fills scratch, which is why the cleanup at the end never removes a directory the
        // caller passed in.
        char dir[] = "/tmp/gui_test_XXXXXX";
        scratch = root = mkdtemp(dir);
    }
    LedChainModel* chain = led_chain_model_alloc();
    Storage* storage = host_dir_storage_alloc({root});
    DeviceRun run = device_run(
        [&] {
            chip_gpio_host_reset();
            chip_spi_host_reset();
            chip_front_display_host_reset();
            chip_front_display_host_attach(chain);
            chip_gpio_host_listen(ChipGpioPortB, 12, chain_power, chain);
            yora_hal_spi_init_early();
            GuiFixture f;
            f.chain = chain;
            f.panel = ssd1320_wiring_attach();
            f.storage_root = root.c_str();
            Power power{yora_pubsub_alloc(), true};
            yora_record_create("power", &power);
            yora_record_create(RECORD_STORAGE, storage);
            start("FontRegistryHook", "font_registry", 4096, font_registry_hook);
            start("BackDisplaySrv", "back_display", 4096, back_display_srv);
            start("FrontDisplaySrv", "front_display", 4096, front_display_srv);
            f.gui_thread = start("Gui", "gui", 8192, gui_srv, options.trace_gui_heap);
            f.gui = static_cast<Gui*>(yora_record_open(RECORD_GUI));
            body(f);
            yora_record_close(RECORD_GUI);
            chip_front_display_host_reset();
            ssd1320_wiring_detach();
        },
        options.device);
    // These are freed out here because a run that crashes in body skips the rest of the lambda.
    host_dir_storage_free(storage);
    led_chain_model_free(chain);
    if(!scratch.empty()) std::filesystem::remove_all(scratch);
    return run;
}
