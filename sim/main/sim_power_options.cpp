// The power options of the simulator's command line (the models are set up in
// sim_power.cpp, which only the simulator links).
#include <cstdlib>
#include <cstring>

#include "pd_source_model.h"
#include "sim_power.h"

// True means the option was recognised, not that its value was accepted: a bad or absent value
// also returns true, with `error` set and the option's field left as it was.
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
        // An empty value leaves `*end` zero too, so it needs its own test. The range is written as
        // a negation so that "nan", which strtod accepts, is refused.
        if(!*next || *end || !(pct >= 0 && pct <= 100)) {
            *error = std::string("--battery-charge wants a percentage from 0 to 100, not '") + next + "'";
            return true;
        }
        options->battery_charge = pct / 100.0;
        return true;
    }
    if(!std::strcmp(arg, "--pd-source") || !std::strcmp(arg, "--pd-attach-ms")) {
        if(!next) {
            *error = std::string(arg) + " needs a value";
            return true;
        }
        *used = true;
        // Index 5 is the first letter after "--pd-": 's' for the source, 'a' for the attach time.
        if(arg[5] == 's') {
            std::vector<PdSourcePdo> pdos;
            // The parsed list only proves the text usable; sim_power_attach() parses the kept text
            // again.
            if(!pd_source_parse_pdos(next, &pdos, error)) {
                *error = "--pd-source: " + *error;
                return true;
            }
            options->pd_source = next;
            return true;
        }
        char* end = nullptr;
        const unsigned long long ms = std::strtoull(next, &end, 10);
        // strtoull would wrap a negative number instead of failing. The limit of 365 days also
        // catches overflow and keeps the later conversion to nanoseconds within 64 bits.
        if(!*next || *end || next[0] == '-' || ms > 1000ull * 3600 * 24 * 365) {
            *error = std::string("--pd-attach-ms wants a whole number of milliseconds, not '") + next + "'";
            return true;
        }
        options->pd_attach_ms = ms;
        return true;
    }
    return false;
}

const char* sim_power_usage() {
    return "  --battery-charge PCT the battery's state of charge at power-on (default 50)\n"
           "  --pd-source PDOS   a USB-PD source on the USB-C port, e.g. 5V3A,9V2A,15V3A,PPS3.3-11V3A\n"
           "  --pd-attach-ms N   when the source's cable goes in (default 0)\n"
           "  --no-charger       no charger on the I2C bus (the power service runs without one)\n";
}

