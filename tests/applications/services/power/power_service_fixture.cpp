/*
 * Runs the power service on a simulated device for one test body. power_service_run fills the
 * file-level state and hands device_run two pieces of work: power_thread, which builds the
 * hardware models and then becomes the service, and a tester lambda that releases it through g_go,
 * opens its record and calls the body. The models live for one run; the storage object is kept
 * between runs.
 */
#include "power_service_fixture.h"

#include <unistd.h>

#include <filesystem>

#include "charger_bus.h"
#include "chip_gpio_host.h"
#include "chip_i2c_host.h"
#include "chip_ucpd_host.h"
#include "host_dir_storage.h"
#include "record.h"
#include "yora_event_flag.h"
#include "storage.h"
#include "yora_hal_i2c.h"

namespace {

struct Shared {
    const PowerServiceRun* setup;
    Bq25798Model* charger = nullptr;
    std::vector<uint8_t>* events = nullptr;
};
Shared g_shared;
Storage* g_storage = nullptr;
PdSourceModel* g_source = nullptr;
YoraEventFlag* g_go = nullptr;

// Waits until the tester has its log handler in place, so the service's
// start-up lines are kept too.
int32_t power_thread(void*) {
    g_go = yora_event_flag_alloc();
    // The tester sets this same flag, so it must be allocated before the tester gets there.
    yora_event_flag_wait(g_go, 1, YoraFlagWaitAny, YoraWaitForever);
    if(!yora_record_exists(RECORD_STORAGE)) yora_record_create(RECORD_STORAGE, g_storage);
    chip_ucpd_host_reset();
    // Attached before the source, whose VBUS callback drops the voltage when no charger is set.
    if(g_shared.setup->with_charger) {
        g_shared.charger = charger_bus_attach(g_shared.setup->charger);
    } else {
        charger_bus_detach();
        chip_gpio_host_reset();
        yora_hal_i2c_init_early();
    }
    if(g_shared.setup->with_source) {
        PdSourceConfig source = g_shared.setup->source;
        // The test's own callback runs after the charger has the new VBUS, so it sees the model
        // already updated.
        auto user = source.on_vbus;
        source.on_vbus = [user](uint32_t mv, uint32_t ma) {
            if(g_shared.charger) bq25798_model_set_vbus(g_shared.charger, mv, ma);
            if(user) user(mv, ma);
        };
        g_source = pd_source_model_alloc(source);
        chip_ucpd_host_attach_source(g_source);
    }
    return power_srv_app(nullptr);
}

void on_event(const void* message, void*) {
    if(g_shared.events) g_shared.events->push_back(*static_cast<const uint8_t*>(message));
}

}  // namespace

// Valid only during a run: the model is freed at its end, so the body must copy out any state it
// wants to check later.
PdSourceModel* power_service_source() { return g_source; }

DeviceRun power_service_run(const PowerServiceRun& setup,
                            const std::function<void(Power*, Bq25798Model*)>& body, std::vector<uint8_t>* events) {
    // Clears the charger pointer too, so a run without a charger cannot see the previous run's
    // model.
    g_shared = {&setup, nullptr, events};
    std::string root = setup.storage_root;
    if(root.empty()) {
        // Named by process id: parallel test processes stay apart, while runs within one process
        // share the directory.
        root = (std::filesystem::temp_directory_path() / ("power_srv_" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(root);
    }
    HostDirStorageConfig config;
    config.root = root;
    if(!g_storage) {
        g_storage = host_dir_storage_alloc(config);
    } else {
        host_dir_storage_configure(g_storage, config);
    }
    DeviceRunOptions options = setup.options;
    options.before.push_back({"PowerSrv", "power_srv", 2048, power_thread, nullptr});
    DeviceRun run = device_run(
        [&] {
            // Must precede the open: the service behind the record starts only after this flag.
            yora_event_flag_set(g_go, 1);
            auto* power = static_cast<Power*>(yora_record_open(RECORD_POWER));
            yora_pubsub_subscribe(power_get_pubsub(power), on_event, nullptr);
            body(power, g_shared.charger);
            yora_record_close(RECORD_POWER);
        },
        options);
    // The port lets go of the source before it is freed, and the charger its callback feeds goes
    // last.
    chip_ucpd_host_reset();
    pd_source_model_free(g_source);
    g_source = nullptr;
    charger_bus_detach();
    return run;
}
