// The power options of the simulator's command line (the models are set up in
// sim_power.cpp, which only the simulator links).
#include <cstdlib>
#include <cstring>

#include "sim_power.h"

bool sim_power_option(const char* arg, const char* next, SimPowerOptions* options, bool* used, std::string* error) {
    *used = false;
    if(!std::strcmp(arg, "--no-charger")) {
        options->charger = false;
        return true;
    }
    if(!std::strcmp(arg, "--battery-charge")) {
        if(!next) {
            *error = "--battery-charge needs a value";
            return true;
        }
        *used = true;
        char* end = nullptr;
        const double pct = std::strtod(next, &end);
        if(!*next || *end || !(pct >= 0 && pct <= 100)) {
            *error = std::string("--battery-charge wants a percentage from 0 to 100, not '") + next + "'";
            return true;
        }
        options->battery_charge = pct / 100.0;
        return true;
    }
    return false;
}

const char* sim_power_usage() {
    return "  --battery-charge PCT the battery's state of charge at power-on (default 50)\n"
           "  --no-charger       no charger on the I2C bus (the power service runs without one)\n";
}

