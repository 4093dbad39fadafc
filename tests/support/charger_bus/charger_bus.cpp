/*
 * Wires a charger model to the simulated I2C controller and GPIO port C, with one global holding
 * the model between attach and detach.
 */
#include "charger_bus.h"

#include "chip_gpio_host.h"
#include "chip_i2c_host.h"
#include "yora_hal_i2c.h"

namespace {
Bq25798Model* g_model = nullptr;
constexpr uint8_t kIrqPin = 6;
}  // namespace

Bq25798Model* charger_bus_attach(const Bq25798ModelConfig& config) {
    charger_bus_detach();
    chip_i2c_host_reset();
    chip_gpio_host_reset();
    // Kernel objects do not outlive a run: the bus gets its mutex afresh.
    yora_hal_i2c_init_early();
    Bq25798ModelConfig c = config;
    // A caller's own drive_int is kept; only an empty one gets this default.
    if(!c.drive_int) c.drive_int = [](bool high) { chip_gpio_host_set_input(ChipGpioPortC, kIrqPin, high); };
    g_model = bq25798_model_alloc(c);
    chip_i2c_host_attach(kBq25798Address7, bq25798_model_i2c(g_model));
    return g_model;
}

void charger_bus_detach() {
    chip_i2c_host_reset();
    bq25798_model_free(g_model);
    g_model = nullptr;
}
