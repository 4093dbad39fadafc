/*
 * Parses the simulator's command line into SimOptions and builds its usage text. The parser walks
 * the words once: its own options are matched first, then a word is offered to the fault switches
 * and then to the power options, and what none of them takes is an error. Rules that involve
 * several options are checked after the walk, so their order on the line does not matter. Error
 * must be empty on entry, because the two shared parsers report a bad value through it while still
 * returning true.
 */
#include "sim_options.h"

#include "sim_run_summary.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

namespace {
// 18446744073709 ms, about 584 years: the largest limit whose nanoseconds still fit in 64 bits.
constexpr unsigned long long kLongestTimeLimitMs = UINT64_MAX / 1000000ULL;
}

const char* sim_options_usage() {
    // Built on the first call and kept, so the returned pointer stays valid for later calls.
    static std::string text;
    if(!text.empty()) return text.c_str();
    static const char* const kFormat = "usage: yora-sim [--real-time] [--time-limit-ms N] [--debugger] [--backup-sram FILE] [--card IMAGE]\n"
           "                [--flash FILE] [--coproc-dir DIR | --coproc-pty PATH] [--snapshots DIR]\n"
           "                [--display terminal|none] [--stay-on-failure]\n"
           "                [power options] [fault switches]\n"
           "  --real-time        pace device time to the wall clock (default: virtual time)\n"
           "  --time-limit-ms N  stop after N ms of device time\n"
           "  --debugger         the device sees a debugger: a crash halts instead of restarting\n"
           "  --backup-sram FILE load the boot-flag memory from FILE and save it back at the end\n"
           "  --card IMAGE       put an SD card in the slot: a raw MBR image (partition 1 /bkp, 2 /ext),\n"
           "                     written in place\n"
           "  --flash FILE       load the internal flash from FILE (an erased one is created if it is\n"
           "                     missing) and save it back at the end\n"
           "  --coproc-dir DIR   keep what the co-processor installs: the radio stack as DIR/nwp.rps, its\n"
           "                     firmware as DIR/m4.rps, each written byte for byte once its install succeeded\n"
           "  --coproc-pty PATH  USART2's far end is the terminal PATH (a pty such as socat makes) instead of\n"
           "                     the bootloader model; the run is in real time and waits for the peer\n"
           "  --snapshots DIR    PNGs of both displays: NN-SCENE-front.png and NN-SCENE-back.png once the\n"
           "                     frames have settled after each scene change (boot, install, failure,\n"
           "                     success, reboot), and last-front.png, last-back.png at the end\n"
           "  --snapshot-at-percent N  with --snapshots: also NN-install-N-front.png and -back.png once the\n"
           "                     frames have settled after the overall progress first reached N percent\n"
           "                     (0-100; may be given more than once)\n"
           "  --display MODE     terminal: both displays drawn live on standard output above the console\n"
           "                     (the default when standard output is a terminal); none: not drawn\n"
           "  --stay-on-failure  after a failed update the device runs on, on its failure screen, to the time\n"
           "                     limit (which it needs) instead of stopping 2 s later; the exit status is still 5\n"
           "power:\n%s"
           "fault switches (the models' own faults):\n%s"
           "At the end one summary on standard error: how the run ended and why, each update stage's\n"
           "device time, device and wall time, and the heap's watermark.\n"
           "%s";
    const std::string format = kFormat;
    // In the order of the three %s marks in the format: power, fault switches, exit statuses.
    // Adding a mark means adding a part here at the same place.
    const char* const parts[] = {sim_power_usage(), sim_fault_usage(), sim_run_exit_status_usage()};
    size_t from = 0;
    for(const char* part : parts) {
        // The search runs over the format alone and each part goes straight to the result, so a
        // percent sign inside a part is never taken for a mark. Moving on by 2 steps over the mark
        // itself.
        const size_t at = format.find("%s", from);
        text += format.substr(from, at - from) + part;
        from = at + 2;
    }
    text += format.substr(from);
    return text.c_str();
}

bool sim_options_parse(int argc, char** argv, SimOptions* options, std::string* error, bool* help) {
    *help = false;
    for(int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        // Takes the next word as the option's value and moves i onto it, so the loop does not read
        // it again as an option. Any word is taken, even one that starts with dashes; null means
        // the line ended, with error already set.
        auto value = [&](const char* name) -> const char* {
            if(i + 1 >= argc) {
                *error = std::string(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if(!std::strcmp(arg, "-h") || !std::strcmp(arg, "--help")) {
            *help = true;
            // Returns at once: later words are not looked at and the checks after the loop are
            // skipped, so help works on an otherwise incomplete line.
            return true;
        } else if(!std::strcmp(arg, "--real-time")) {
            options->clock = SimKernelClockReal;
        } else if(!std::strcmp(arg, "--debugger")) {
            options->debugger = true;
        } else if(!std::strcmp(arg, "--time-limit-ms")) {
            const char* v = value(arg);
            if(!v) return false;
            char* end = nullptr;
            // Cleared because strtoull sets it on overflow but leaves it alone on success.
            errno = 0;
            unsigned long long ms = std::strtoull(v, &end, 10);
            // The digit test on the first character refuses signs and leading spaces, which
            // strtoull would accept; "-1" would otherwise wrap to a huge number. Text after the
            // digits, as in "500ms", is refused through end.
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
        } else if(!std::strcmp(arg, "--coproc-dir") || !std::strcmp(arg, "--snapshots")) {
            const char* v = value(arg);
            if(!v) return false;
            // The folder must already exist; stat follows links, so a link to a folder will do.
            // Below, arg[2] is the letter after the two dashes, c for --coproc-dir and s for
            // --snapshots, and picks the field to fill.
            struct stat st{};
            if(stat(v, &st) != 0 || !S_ISDIR(st.st_mode)) {
                *error = std::string(arg) + " " + v + ": not a folder (make it first)";
                return false;
            }
            (arg[2] == 'c' ? options->coproc_dir : options->snapshots_dir) = v;
        } else if(!std::strcmp(arg, "--snapshot-at-percent")) {
            const char* v = value(arg);
            if(!v) return false;
            char* end = nullptr;
            const long percent = std::strtol(v, &end, 10);
            // With a digit first the result cannot be negative, and an overflowing number comes
            // back as LONG_MAX, which the upper bound refuses. "25%" fails on the character left
            // over.
            if(!std::isdigit(static_cast<unsigned char>(v[0])) || *end || percent > 100) {
                *error = std::string("--snapshot-at-percent wants a whole percentage from 0 to 100, not '") + v + "'";
                return false;
            }
            // Keeps the list ascending whatever the order on the line, as snapshot_percent_reached
            // in sim_main.cpp needs: 50, 10, 50 is stored as 10, 50, 50. Duplicates are kept and
            // are later passed together by one report.
            options->snapshot_percents.insert(
                std::upper_bound(options->snapshot_percents.begin(), options->snapshot_percents.end(), int(percent)),
                int(percent));
        } else if(!std::strcmp(arg, "--coproc-pty")) {
            const char* v = value(arg);
            if(!v) return false;
            options->coproc_pty = v;
        } else if(!std::strcmp(arg, "--stay-on-failure")) {
            options->stay_on_failure = true;
        } else if(!std::strcmp(arg, "--display")) {
            const char* v = value(arg);
            if(!v) return false;
            // The automatic choice has no name here; it can only be had by leaving the option out.
            if(!std::strcmp(v, "terminal")) {
                options->display = SimDisplayMode::Terminal;
            } else if(!std::strcmp(v, "none")) {
                options->display = SimDisplayMode::None;
            } else {
                *error = std::string("--display wants terminal or none, not '") + v + "'";
                return false;
            }
        } else if(bool used = false; sim_fault_option(arg, i + 1 < argc ? argv[i + 1] : nullptr, &options->faults, &used, error)) {
            // The parser was shown the next word without i moving, so i advances only if that word
            // was taken as a value. A flag leaves it to be read as the next option.
            if(used) ++i;
            // The switch was recognised but its value was absent or bad; the message is already
            // complete.
            if(!error->empty()) return false;
        } else if(bool used = false; sim_power_option(arg, i + 1 < argc ? argv[i + 1] : nullptr, &options->power, &used, error)) {
            // Same contract as the fault switches above.
            if(used) ++i;
            if(!error->empty()) return false;
        } else {
            *error = std::string("unknown option '") + arg + "'";
            return false;
        }
    }
    // A limit of 0 counts as none, so --time-limit-ms 0 does not satisfy this either.
    if(options->stay_on_failure && !options->time_limit_ms) {
        *error = "--stay-on-failure needs --time-limit-ms: the failure screen stays up for ever";
        return false;
    }
    if(!options->snapshot_percents.empty() && options->snapshots_dir.empty()) {
        *error = "--snapshot-at-percent needs --snapshots DIR: the folder the pictures go to";
        return false;
    }
    if(!options->coproc_pty.empty()) {
        // A default-made structure is the reference, so a switch counts as given when its field
        // differs from the model's own default.
        const CoprocessorFaults none;
        const CoprocessorFaults& f = options->faults.coprocessor;
        if(!options->coproc_dir.empty() || f.silent != none.silent || f.garbage != none.garbage ||
           f.install_fails != none.install_fails) {
            *error = "--coproc-pty puts a real peer in the co-processor's place: --coproc-dir and the --coproc-... "
                     "switches need the model";
            return false;
        }
        // A peer outside the simulation runs on the wall clock, so real time is forced even when
        // --real-time was not given.
        options->clock = SimKernelClockReal;
    }
    return true;
}
