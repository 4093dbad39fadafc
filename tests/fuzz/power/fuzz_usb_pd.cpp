// The USB-PD sink's message reader through the power service, on the UCPD
// model, against a source that says what the input says: raw messages of any
// length and header, hard resets, pauses, and the power service's own requests
// in between. Whatever arrives, the sink must stay up, every message it puts
// on the wire must be well formed (a sink's header, as many objects as the
// header counts, a Request naming a position 1-7), and every capability it
// reports must be one a whole Source_Capabilities message gave at that
// position (a message cut short must not lend it another's objects).
//
// The device boots once: libFuzzer's loop runs on the tester thread beside
// the power service, which has started its sink. Each input gets a new cable
// on the other CC line, so the sink sees a line change, which starts its
// whole state over (message ids, revision, capabilities, hard-reset count,
// requests, PPS keep-alive, a fallback to passive mode); the input begins once
// the power service has seen it.
//
// Input: byte 0 picks the cable (bit 0: the source also advertises its own
// list; bits 1-2: the Rp level), then up to 48 operations, each a byte whose
// low two bits are the kind:
//   0  a message: the next byte (mod 40) is its length, that many bytes follow
//   1  the source sends a hard reset
//   2  a pause of 2 x (next byte + 1) ms
//   3  the power service asks for a voltage (bits 2-4 pick it)
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "chip_ucpd_host.h"
#include "kernel.h"
#include "power_service_fixture.h"
#include "yora_hal_gpio.h"

extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv, int (*callback)(const uint8_t* data, size_t size));

namespace {

constexpr uint32_t kVoltages[] = {5000, 9000, 12000, 15000, 20000, 7000, 3300, 0};
constexpr size_t kMaxOperations = 48;
constexpr const char kOwnList[] = "5V3A,9V2A,PPS3.3-11V3A";
// Long enough for the CC poll (500 ms) to find the new cable, with room.
constexpr uint32_t kLineChangeWaitMs = 2000;

struct Cap {
    uint8_t position;
    uint32_t voltage_min, voltage_max, current_max;
    bool is_fixed;
    bool operator==(const Cap&) const = default;
};

struct Harness {
    Power* power = nullptr;
    Bq25798Model* charger = nullptr;
    PdSourceModel* source = nullptr;
    uint8_t line = 1;
    bool malformed = false;
    std::vector<Cap> offered;  // every capability a whole Source_Capabilities gave
    int argc = 0;
    char** argv = nullptr;
};

Harness g;

bool sink_message_well_formed(const uint8_t* bytes, size_t size) {
    if(size < 2) return false;
    const uint16_t h = uint16_t(bytes[0] | bytes[1] << 8);
    const size_t objects = (h >> 12) & 7u;
    if(size != 2 + 4 * objects) return false;
    if((h >> 8) & 1u || (h >> 5) & 1u || h & 0x8000u) return false;  // sink, UFP, not extended
    const uint8_t type = h & 0x1F;
    if(objects == 1 && type == 2) {
        const uint32_t rdo = uint32_t(bytes[2]) | uint32_t(bytes[3]) << 8 | uint32_t(bytes[4]) << 16 |
                             uint32_t(bytes[5]) << 24;
        const uint32_t position = rdo >> 28;
        if(position < 1 || position > POWER_PD_CAP_MAX) return false;
    }
    return true;
}

// What a power data object offers, as a sink reads it (fixed supplies and
// programmable ones; the rest offer nothing).
bool cap_of(uint32_t o, uint8_t position, Cap* out) {
    if(o >> 30 == 0) {
        *out = {position, ((o >> 10) & 0x3FF) * 50, ((o >> 10) & 0x3FF) * 50, (o & 0x3FF) * 10, true};
    } else if(o >> 30 == 3 && ((o >> 28) & 3) == 0) {
        *out = {position, ((o >> 8) & 0xFF) * 100, ((o >> 17) & 0xFF) * 100, (o & 0x7F) * 50, false};
    } else {
        return false;
    }
    if(out->current_max > 3000) out->current_max = 3000;
    return true;
}

// A raw message that is a whole Source_Capabilities from a source.
void note_offer(const uint8_t* b, size_t n) {
    if(n < 2) return;
    const uint16_t h = uint16_t(b[0] | b[1] << 8);
    const size_t count = (h >> 12) & 7u;
    const bool from_source = (h >> 8) & 1u && (h >> 5) & 1u;
    if(!from_source || h & 0x8000u || (h & 0x1F) != 1 || count == 0 || n < 2 + 4 * count) return;
    for(size_t i = 0; i < count; ++i) {
        const uint8_t* p = b + 2 + 4 * i;
        Cap c;
        if(cap_of(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24,
                  uint8_t(i + 1), &c)) {
            g.offered.push_back(c);
        }
    }
}

bool capabilities_hold_together(const PowerPdInfo& info) {
    if(info.cap_number > POWER_PD_CAP_MAX || info.cap_id > POWER_PD_CAP_MAX || info.cc_line > 2) return false;
    uint8_t last_id = 0;
    for(size_t i = 0; i < info.cap_number; ++i) {
        const PowerPdCap& c = info.cap[i];
        if(c.pdo_id <= last_id || c.pdo_id > POWER_PD_CAP_MAX || c.current_max > 3000) return false;
        if(c.is_fixed && c.voltage_min != c.voltage_max) return false;
        const Cap reported = {c.pdo_id, c.voltage_min, c.voltage_max, c.current_max, c.is_fixed};
        bool found = false;
        for(const Cap& o : g.offered) found = found || o == reported;
        if(!found) return false;
        last_id = c.pdo_id;
    }
    return true;
}

void fail(const char* why) {
    std::fprintf(stderr, "fuzz_usb_pd: %s\n", why);
    abort();
}

// A new cable on the other line; true once the power service has the sink's
// report of it.
bool plug(uint8_t cable) {
    PdSourceConfig config;
    std::string error;
    if(!pd_source_parse_pdos(kOwnList, &config.pdos, &error)) fail("bad own list");
    config.faults.never_send_caps = !(cable & 1);
    config.rp_level = uint8_t(1 + ((cable >> 1) & 3) % 3);
    g.line = g.line == 1 ? 2 : 1;
    config.cc_line = g.line;
    config.attach_at_ns = sim_time_now_ns();
    config.on_vbus = [](uint32_t mv, uint32_t ma) { bq25798_model_set_vbus(g.charger, mv, ma); };
    config.on_sink_message = [](const uint8_t* bytes, size_t n) {
        if(!sink_message_well_formed(bytes, n)) g.malformed = true;
    };
    chip_ucpd_host_attach_source(nullptr);
    pd_source_model_free(g.source);
    g.source = pd_source_model_alloc(config);
    chip_ucpd_host_attach_source(g.source);
    g.malformed = false;
    g.offered.clear();
    // The source's own list, when it sends it, is whole.
    if(cable & 1) {
        for(uint8_t i = 0; i < config.pdos.size(); ++i) {
            const PdSourcePdo& p = config.pdos[i];
            g.offered.push_back({uint8_t(i + 1), p.min_mv, p.max_mv, p.max_ma > 3000 ? 3000 : p.max_ma, !p.pps});
        }
    }
    // Looked at every 20 ms: each look costs the host a few thread switches.
    for(uint32_t waited = 0; waited < kLineChangeWaitMs; waited += 20) {
        yora_delay_ms(20);
        PowerPdInfo info = {};
        power_get_pd_info(g.power, &info);
        if(info.cc_line == g.line) return true;
    }
    return false;
}

int one_input(const uint8_t* data, size_t size) {
    if(size == 0) return 0;
    if(!plug(data[0])) fail("the sink never saw the new cable");
    size_t at = 1;
    for(size_t op = 0; op < kMaxOperations && at < size; ++op) {
        const uint8_t b = data[at++];
        switch(b & 3) {
        case 0: {
            size_t n = at < size ? data[at++] % 40 : 0;
            if(n > size - at) n = size - at;
            note_offer(data + at, n);
            pd_source_model_send_raw(g.source, data + at, n);
            at += n;
            // Its wire time and a little more, so the next one follows it.
            yora_delay_ms(1 + uint32_t(pd_wire_time_ns(n) / 1000000));
            break;
        }
        case 1:
            pd_source_model_send_hard_reset(g.source);
            yora_delay_ms(1);
            break;
        case 2:
            yora_delay_ms(2 * (uint32_t(at < size ? data[at++] : 0) + 1));
            break;
        default:
            power_pd_request(g.power, int32_t(kVoltages[(b >> 2) & 7]));
            break;
        }
    }
    yora_delay_ms(200);
    // The service must still answer: the sink held nothing up.
    PowerPdInfo info = {};
    power_get_pd_info(g.power, &info);
    if(g.malformed) fail("the sink sent a malformed message");
    if(!capabilities_hold_together(info)) fail("the capabilities the sink reports do not hold together");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    g.argc = argc;
    g.argv = argv;
    PowerServiceRun setup;
    setup.with_charger = true;
    // PD_FUZZ_LOG=1 echoes the device log, for the story of a saved input.
    const bool echo = getenv("PD_FUZZ_LOG") != nullptr;
    setup.options.log_level = echo ? YoraLogLevelTrace : YoraLogLevelNone;
    setup.options.echo_log = echo;
    int status = 0;
    const DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model* charger) {
        g.power = power;
        g.charger = charger;
        // The sink starts once the charger charges on the first cable's VBUS.
        if(!plug(1)) {
            yora_delay_ms(3000);
            if(!plug(1)) fail("the sink never started");
        }
        status = LLVMFuzzerRunDriver(&g.argc, &g.argv, one_input);
    });
    // libFuzzer ends the process itself once its runs or time are done; a
    // device run that ends first is a fault of its own.
    std::fprintf(stderr, "fuzz_usb_pd: the device run ended %s (%s)\n%s\n", sim_kernel_end_name(run.end),
                 run.message.c_str(), run.log.c_str());
    return status ? status : 1;
}
