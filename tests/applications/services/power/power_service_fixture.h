// The power service on the simulated device with the charger model on its
// bus, a host directory as the "storage" record, and the events it
// publishes collected for the test body.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "bq25798_model.h"
#include "pd_source_model.h"
#include "device_run.h"
#include "power.h"

struct PowerServiceRun {
    Bq25798ModelConfig charger;
    bool with_charger = true;
    std::string storage_root;  // host directory behind /ext; empty: a scratch one
    bool with_source = false;  // a USB-PD source on the port, its VBUS feeding the charger
    PdSourceConfig source;
    DeviceRunOptions options;
};

// Runs the power service ("PowerSrv") and `body` on the tester thread, which
// gets the service's record and the model. Events the service publishes are
// appended to `events` as they come.
DeviceRun power_service_run(const PowerServiceRun& setup,
                            const std::function<void(Power* power, Bq25798Model* charger)>& body,
                            std::vector<uint8_t>* events = nullptr);

// The source of the run under way (null without one).
PdSourceModel* power_service_source();
