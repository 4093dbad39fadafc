// The simulator's power hardware: the charger and battery on I2C bus 1 (and,
// with a source attached, VBUS), their command-line options and their set-up.
#pragma once
#include <string>

struct SimPowerOptions {
    bool charger = true;          // --no-charger: nothing answers on the charger's address
    double battery_charge = 0.5;  // --battery-charge PCT
    std::string pd_source;        // --pd-source PDOS: empty, nothing on the USB-C port
    uint64_t pd_attach_ms = 0;    // --pd-attach-ms N: when the cable goes in
};

// Takes one option of the simulator's line: false when `arg` is none of
// these. `next` is the option's value (null when there is none); `used` is set
// when that value was taken; `error` is set when the option cannot be used.
bool sim_power_option(const char* arg, const char* next, SimPowerOptions* options, bool* used, std::string* error);
const char* sim_power_usage();

// Before the device's entry: models attached to the bus and pins.
void sim_power_attach(const SimPowerOptions& options);
void sim_power_detach();
