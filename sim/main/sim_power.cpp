/*
 * Builds the simulated power hardware for a run and takes it down again. Attaching first resets
 * the I2C, GPIO and UCPD host layers, then creates the USB-PD source and the charger when the
 * options ask for them. The two models meet only in callbacks: the source's VBUS changes reach the
 * charger through the file's pointer, while the charger's interrupt level goes to a GPIO input and
 * its power requests end the kernel's run.
 */
#include "sim_power.h"

#include <cstdlib>
#include <cstring>

#include "bq25798_model.h"
#include "chip_gpio_host.h"
#include "chip_i2c_host.h"
#include "chip_ucpd_host.h"
#include "pd_source_model.h"
#include "sim_kernel.h"

namespace {

constexpr uint8_t kChargerIrqPin = 6;
Bq25798Model* g_charger = nullptr;
PdSourceModel* g_source = nullptr;

}  // namespace

void sim_power_attach(const SimPowerOptions& options) {
    chip_i2c_host_reset();
    chip_gpio_host_reset();
    chip_ucpd_host_reset();
    if(!options.pd_source.empty()) {
        PdSourceConfig source;
        std::string error;
        pd_source_parse_pdos(options.pd_source, &source.pdos, &error);
        source.attach_at_ns = options.pd_attach_ms * 1'000'000ull;
        source.on_vbus = [](uint32_t mv, uint32_t ma) {
            // The source exists before the charger does, and with --no-charger there never is one,
            // hence the test.
            if(g_charger) bq25798_model_set_vbus(g_charger, mv, ma);
        };
        g_source = pd_source_model_alloc(source);
        chip_ucpd_host_attach_source(g_source);
    }
    if(!options.charger) return;
    Bq25798ModelConfig config;
    config.battery.charge = options.battery_charge;
    config.drive_int = [](bool high) { chip_gpio_host_set_input(ChipGpioPortC, kChargerIrqPin, high); };
    config.on_power_request = [](Bq25798PowerRequest request) {
        switch(request) {
        case Bq25798PowerRequest::SystemReset:
            sim_kernel_end(SimKernelEndRestarted, "charger: system power reset");
            break;
        case Bq25798PowerRequest::ShipMode:
            sim_kernel_end(SimKernelEndHalted, "charger: ship mode, the battery is disconnected");
            break;
        case Bq25798PowerRequest::Shutdown:
            sim_kernel_end(SimKernelEndHalted, "charger: shutdown");
            break;
        }
    };
    g_charger = bq25798_model_alloc(config);
    chip_i2c_host_attach(kBq25798Address7, bq25798_model_i2c(g_charger));
}

void sim_power_detach() {
    chip_ucpd_host_reset();
    // The source goes first because its callback reaches the charger.
    pd_source_model_free(g_source);
    g_source = nullptr;
    chip_i2c_host_reset();
    bq25798_model_free(g_charger);
    g_charger = nullptr;
}
