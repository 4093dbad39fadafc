// The charger model on I2C bus 1 with its INT line on the charger's pin
// (PC6), for tests that run on the simulated device. Call inside the run,
// before the code under test touches the bus.
#pragma once
#include "bq25798_model.h"

// Resets the I2C controller and the pins, sets up bus 1 and attaches a new
// model (freed by the next attach or by charger_bus_detach).
Bq25798Model* charger_bus_attach(const Bq25798ModelConfig& config = {});
void charger_bus_detach();
