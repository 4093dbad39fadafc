/*
 * Turns fault switches from a command line into fields of the models' fault structures, and prints
 * their help, both from one table. sim_fault_option looks the word up in kSwitches and calls that
 * row's setter, which parses the value and stores it; sim_fault_usage walks the same rows, so a
 * new row is parsed and listed at once. In the fields filled through set_number, 0 means the fault
 * is off, so 0 is refused as a value. cuts_power and any then read the fields back.
 */
#include "sim_fault_options.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A whole number in decimal (or, where `any_base`, 0x hex), no sign, in range.
bool parse_number(const char* text, uint64_t max, bool any_base, uint64_t* out) {
    // strtoull would accept a sign or a leading space itself, and would wrap "-1" to the largest
    // value, so these are refused before it runs.
    if(!text || !*text || *text == '-' || *text == '+' || *text == ' ') return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, any_base ? 0 : 10);
    // Trailing text such as "12x" leaves end short of the terminator. The ERANGE test is needed
    // besides the maximum: an overflow returns UINT64_MAX, which passes when max is that same
    // value.
    if(*end || errno == ERANGE || v > max) return false;
    *out = v;
    return true;
}

// One row per switch. A null value_help makes it a flag; otherwise its text also selects the
// wording of the error in sim_fault_option, so a new kind of value needs a case there too.
struct Switch {
    const char* name;
    bool (*set)(SimFaultOptions* o, const char* value);  // value null for a flag
    const char* value_help;                              // null: a flag
    const char* help;
};

// The cast to T narrows silently, so max must fit the field: UINT32_MAX for a 32-bit one. The
// field is left alone when the value is refused.
template <typename T>
bool set_number(T* field, const char* value, uint64_t max, bool any_base = false) {
    uint64_t v = 0;
    if(!parse_number(value, max, any_base, &v) || v == 0) return false;
    *field = T(v);
    return true;
}

// 9223372036854775807 ns, about 292 years of device time.
constexpr uint64_t kMaxNs = UINT64_MAX / 2;

// "flip-every=5003,faulty-sessions=1,garbage": the co-processor bootloader
// model's faults by name (coprocessor_bootloader_model.h); false for a name
// it does not know or a count that is not a whole number above 0.
bool set_coprocessor_faults(CoprocessorFaults* f, const char* list) {
    // The tables pair each name with a pointer into *f, so a match writes straight to the caller's
    // structure. Items before a bad one stay set even though the call returns false.
    const std::pair<const char*, bool*> flags[] = {
        {"silent", &f->silent}, {"garbage", &f->garbage}, {"split-prompts", &f->split_prompts},
        {"joined-prompts", &f->joined_prompts}, {"install-fails", &f->install_fails},
        {"chatty-install", &f->chatty_install}, {"ignores-rate-change", &f->ignores_rate_change}};
    const std::pair<const char*, uint32_t*> counts[] = {
        {"flip-every", &f->flip_every}, {"drop-every", &f->drop_every}, {"duplicate-every", &f->duplicate_every},
        {"answer-flip-every", &f->answer_flip_every}, {"answer-drop-every", &f->answer_drop_every},
        {"reboot-after-packets", &f->reboot_after_packets}, {"faulty-sessions", &f->faulty_sessions},
        {"max-readable-baud", &f->max_readable_baud}, {"prompt-delay-ms", &f->prompt_delay_ms}};
    if(!list || !*list) return false;
    const std::string all = list;
    size_t at = 0;
    // With "flip-every=5003,garbage" (23 characters) the first item ends at the comma at 15, the
    // second starts at 16 and ends at 23, and at = 24 stops the loop. The <= lets a trailing comma
    // yield one more, empty item, which no name matches, so the list is refused.
    while(at <= all.size()) {
        const size_t end = all.find(',', at) == std::string::npos ? all.size() : all.find(',', at);
        const std::string item = all.substr(at, end - at);
        const size_t eq = item.find('=');
        // Without an equals sign eq is npos and the name is the whole item. A flag must come that
        // way and a count must not: "garbage=1" and a bare "flip-every" are both refused.
        const std::string name = item.substr(0, eq);
        bool known = false;
        for(const auto& [key, flag] : flags) {
            if(name == key && eq == std::string::npos) *flag = known = true;
        }
        for(const auto& [key, count] : counts) {
            uint64_t v = 0;
            if(name == key && eq != std::string::npos && parse_number(item.c_str() + eq + 1, UINT32_MAX, false, &v) &&
               v > 0) {
                *count = uint32_t(v);
                known = true;
            }
        }
        if(!known) return false;
        at = end + 1;
    }
    return true;
}

constexpr Switch kSwitches[] = {
    {"--cut-at-flash-op",
     [](SimFaultOptions* o, const char* v) { return set_number(&o->flash.power_cut_at_operation, v, UINT32_MAX); }, "N",
     "cut the power during the N-th flash erase or program (from 1), leaving it torn"},
    {"--cut-after-card-writes",
     [](SimFaultOptions* o, const char* v) {
         // Set whether or not the number parses; it has no effect on cuts_power, which looks at
         // the write count alone.
         o->card.power_cut_block = SdCardCutBlock::Drawn;
         return set_number(&o->card.power_cut_after_writes, v, UINT64_MAX);
     },
     "N", "cut the power once the card has written N blocks (the next one left old, new or mixed)"},
    {"--cut-at-ns", [](SimFaultOptions* o, const char* v) { return set_number(&o->cut_at_ns, v, kMaxNs); }, "N",
     "cut the power at N ns of device time"},
    {"--cut-seed",
     [](SimFaultOptions* o, const char* v) {
         uint64_t s = 0;
         // Parsed directly rather than through set_number because 0 is a valid seed. Both models
         // get the same one, and a seed alone cuts nothing.
         if(!parse_number(v, UINT64_MAX, false, &s)) return false;
         o->flash.power_cut_seed = s;
         o->card.power_cut_seed = s;
         return true;
     },
     "S", "picks what a cut tears (the same seed, the same marks)"},
    {"--card-bad-after-writes",
     [](SimFaultOptions* o, const char* v) { return set_number(&o->card.bad_block_after_writes, v, UINT64_MAX); }, "N",
     "the block of card write N+1 goes bad as it is written"},
    {"--card-removed-at-ns",
     [](SimFaultOptions* o, const char* v) { return set_number(&o->card_removed_at_ns, v, kMaxNs); }, "N",
     "pull the card out at N ns of device time"},
    {"--card-write-protected",
     [](SimFaultOptions* o, const char*) {
         o->card.write_protected = true;
         return true;
     },
     nullptr, "the card's lock switch is set: every write is refused"},
    {"--flip-byte",
     [](SimFaultOptions* o, const char* v) {
         // The one switch that also takes 0x hex, as its value is an address.
         return set_number(&o->flash.flip_byte_after_program, v, UINT32_MAX, true);
     },
     "ADDRESS", "the flash byte at ADDRESS reads inverted once it is programmed"},
    {"--coproc-silent",
     [](SimFaultOptions* o, const char*) {
         o->coprocessor.silent = true;
         return true;
     },
     nullptr, "the co-processor's bootloader never answers"},
    {"--coproc-garbage",
     [](SimFaultOptions* o, const char*) {
         o->coprocessor.garbage = true;
         return true;
     },
     nullptr, "the bootloader prints noise before every text"},
    {"--coproc-install-fails",
     [](SimFaultOptions* o, const char*) {
         o->coprocessor.install_fails = true;
         return true;
     },
     nullptr, "every install ends \"Upgradation Failed\""},
    {"--coproc-fault",
     [](SimFaultOptions* o, const char* v) { return set_coprocessor_faults(&o->coprocessor, v); }, "LIST",
     "the bootloader model's faults by name, e.g. flip-every=5003,faulty-sessions=1 (see the README)"},
};

}  // namespace

// The fields are 0 until a switch sets them, so any nonzero one asks for a cut.
bool SimFaultOptions::cuts_power() const {
    return flash.power_cut_at_operation || card.power_cut_after_writes || cut_at_ns;
}

bool SimFaultOptions::any() const {
    // The prompt delay is compared with the default of a fresh CoprocessorFaults instead of with
    // 0, so an untouched delay does not count as a fault.
    return cuts_power() || flash.flip_byte_after_program || card.bad_block_after_writes || card.write_protected ||
           card_removed_at_ns || coprocessor.silent || coprocessor.garbage || coprocessor.install_fails ||
           coprocessor.split_prompts || coprocessor.joined_prompts || coprocessor.chatty_install ||
           coprocessor.ignores_rate_change || coprocessor.flip_every || coprocessor.drop_every ||
           coprocessor.duplicate_every || coprocessor.answer_flip_every || coprocessor.answer_drop_every ||
           coprocessor.reboot_after_packets || coprocessor.max_readable_baud ||
           coprocessor.prompt_delay_ms != CoprocessorFaults{}.prompt_delay_ms;
}

// True means only that the word was recognised; a bad or absent value is reported through error.
// Nothing here clears error, so the caller must pass it empty to tell the two apart.
bool sim_fault_option(const char* arg, const char* next, SimFaultOptions* options, bool* used, std::string* error) {
    *used = false;
    for(const Switch& s : kSwitches) {
        if(std::strcmp(arg, s.name) != 0) continue;
        // A flag never looks at next, so used stays false and the following word is parsed as an
        // option of its own.
        if(!s.value_help) return s.set(options, nullptr);
        if(!next) {
            *error = std::string(arg) + " needs a value";
            return true;
        }
        *used = true;
        if(!s.set(options, next)) {
            const char* wanted = !std::strcmp(s.value_help, "S")         ? "a whole number"
                                 : !std::strcmp(s.value_help, "ADDRESS") ? "an address above 0 (decimal or 0x hex)"
                                 : !std::strcmp(s.value_help, "LIST")    ? "a list of the bootloader model's faults"
                                                                         : "a whole number above 0";
            *error = std::string(arg) + " wants " + wanted + ", not '" + next + "'";
        }
        return true;
    }
    return false;
}

const char* sim_fault_usage() {
    // Built on the first call and kept, so the returned pointer stays valid for later calls.
    static std::string text;
    if(!text.empty()) return text.c_str();
    for(const Switch& s : kSwitches) {
        std::string left = std::string("  ") + s.name + (s.value_help ? std::string(" ") + s.value_help : "");
        // Help starts at column 31: "  --cut-at-flash-op N" is 21 characters and gets 10 spaces. A
        // left part of 31 or more puts its help on the next line, at the same column.
        if(left.size() < 31) left.resize(31, ' ');
        else left += "\n" + std::string(31, ' ');
        text += left + s.help + "\n";
    }
    return text.c_str();
}
