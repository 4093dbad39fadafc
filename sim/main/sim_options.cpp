#include "sim_options.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
constexpr unsigned long long kLongestTimeLimitMs = UINT64_MAX / 1000000ULL;
}

const char* sim_options_usage() {
    static std::string text;
    if(!text.empty()) return text.c_str();
    static const char* const kFormat = "usage: yora-sim [--real-time] [--time-limit-ms N] [--debugger] [--backup-sram FILE] [--card IMAGE]\n"
           "                [--flash FILE]\n"
           "  --real-time        pace device time to the wall clock (default: virtual time)\n"
           "  --time-limit-ms N  stop after N ms of device time\n"
           "  --debugger         the device sees a debugger: a crash halts instead of restarting\n"
           "  --backup-sram FILE load the boot-flag memory from FILE and save it back at the end\n"
           "  --card IMAGE       put an SD card in the slot: a raw MBR image (partition 1 /bkp, 2 /ext),\n"
           "                     written in place\n"
           "  --flash FILE       load the internal flash from FILE (an erased one is created if it is\n"
           "                     missing) and save it back at the end\n"
           "%s"
           "exit status: 0 restarted, 1 halted, 2 crashed, 3 quiet, 4 time limit, 64 bad usage\n";
    const std::string format = kFormat;
    const size_t at = format.find("%s");
    text = format.substr(0, at) + sim_power_usage() + format.substr(at + 2);
    return text.c_str();
}

bool sim_options_parse(int argc, char** argv, SimOptions* options, std::string* error, bool* help) {
    *help = false;
    for(int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if(i + 1 >= argc) {
                *error = std::string(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if(!std::strcmp(arg, "-h") || !std::strcmp(arg, "--help")) {
            *help = true;
            return true;
        } else if(!std::strcmp(arg, "--real-time")) {
            options->clock = SimKernelClockReal;
        } else if(!std::strcmp(arg, "--debugger")) {
            options->debugger = true;
        } else if(!std::strcmp(arg, "--time-limit-ms")) {
            const char* v = value(arg);
            if(!v) return false;
            char* end = nullptr;
            errno = 0;
            unsigned long long ms = std::strtoull(v, &end, 10);
            if(!*v || *end || !std::isdigit(static_cast<unsigned char>(v[0]))) {
                *error = std::string("--time-limit-ms wants a whole number of milliseconds, not '") + v + "'";
                return false;
            }
            // The kernel counts the limit in nanoseconds: a larger one would wrap.
            if(errno == ERANGE || ms > kLongestTimeLimitMs) {
                *error = std::string("--time-limit-ms ") + v + " is too large: at most " +
                         std::to_string(kLongestTimeLimitMs) + " ms";
                return false;
            }
            options->time_limit_ms = ms;
        } else if(!std::strcmp(arg, "--backup-sram")) {
            const char* v = value(arg);
            if(!v) return false;
            options->backup_sram_path = v;
        } else if(!std::strcmp(arg, "--card")) {
            const char* v = value(arg);
            if(!v) return false;
            options->card_image_path = v;
        } else if(!std::strcmp(arg, "--flash")) {
            const char* v = value(arg);
            if(!v) return false;
            options->flash_path = v;
        } else if(bool used = false; sim_power_option(arg, i + 1 < argc ? argv[i + 1] : nullptr, &options->power, &used, error)) {
            if(used) ++i;
            if(!error->empty()) return false;
        } else {
            *error = std::string("unknown option '") + arg + "'";
            return false;
        }
    }
    return true;
}
