// The USB-PD sink's message reader through the power service, on the UCPD
// model, against a source that says what the input says: raw messages of any
// length and header, hard resets, pauses, and the power service's own requests
// in between. Whatever arrives, the sink must stay up, every message it puts
// on the wire must be well formed (a sink's header, as many objects as the
// header counts, a Request naming a position 1-7), and what it reports of the
// source's capabilities must hold together.
//
// Input: byte 0 picks the cable (bit 0: the source also advertises its own
// list; bits 1-2: the Rp level; bit 3: CC2), then up to 48 operations, each a
// byte whose low two bits are the kind:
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

namespace {

constexpr uint32_t kVoltages[] = {5000, 9000, 12000, 15000, 20000, 7000, 3300, 0};
constexpr size_t kMaxOperations = 48;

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

bool capabilities_hold_together(const PowerPdInfo& info) {
    if(info.cap_number > POWER_PD_CAP_MAX || info.cap_id > POWER_PD_CAP_MAX || info.cc_line > 2) return false;
    uint8_t last_id = 0;
    for(size_t i = 0; i < info.cap_number; ++i) {
        const PowerPdCap& c = info.cap[i];
        if(c.pdo_id <= last_id || c.pdo_id > POWER_PD_CAP_MAX || c.current_max > 3000) return false;
        if(c.is_fixed && c.voltage_min != c.voltage_max) return false;
        last_id = c.pdo_id;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0) return 0;
    const uint8_t cable = data[0];
    PowerServiceRun setup;
    setup.with_charger = true;
    setup.with_source = true;
    setup.source.faults.never_send_caps = !(cable & 1);
    std::string error;
    if(!pd_source_parse_pdos("5V3A,9V2A,PPS3.3-11V3A", &setup.source.pdos, &error)) abort();
    setup.source.rp_level = uint8_t(1 + ((cable >> 1) & 3) % 3);
    setup.source.cc_line = cable & 8 ? 2 : 1;
    bool malformed = false;
    setup.source.on_sink_message = [&](const uint8_t* bytes, size_t n) {
        if(!sink_message_well_formed(bytes, n)) malformed = true;
    };
    setup.options.log_level = getenv("PD_FUZZ_LOG") ? YoraLogLevelTrace : YoraLogLevelNone;
    PowerPdInfo info = {};
    bool answered = false;
    const DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model*) {
        PdSourceModel* source = power_service_source();
        yora_delay_ms(20);
        size_t at = 1;
        for(size_t op = 0; op < kMaxOperations && at < size; ++op) {
            const uint8_t b = data[at++];
            switch(b & 3) {
            case 0: {
                size_t n = at < size ? data[at++] % 40 : 0;
                if(n > size - at) n = size - at;
                pd_source_model_send_raw(source, data + at, n);
                at += n;
                // Its wire time and a little more, so the next one follows it.
                yora_delay_ms(1 + uint32_t(pd_wire_time_ns(n) / 1000000));
                break;
            }
            case 1:
                pd_source_model_send_hard_reset(source);
                yora_delay_ms(1);
                break;
            case 2:
                yora_delay_ms(2 * (uint32_t(at < size ? data[at++] : 0) + 1));
                break;
            default:
                power_pd_request(power, int32_t(kVoltages[(b >> 2) & 7]));
                break;
            }
        }
        yora_delay_ms(200);
        // The service must still answer: the sink held nothing up.
        power_get_pd_info(power, &info);
        answered = true;
    });
    // A fresh boot finds the charger's interrupt slot free; the service never gives it back.
    yora_hal_gpio_remove_int_callback(&gpio_bq25798_irq);
    // PD_FUZZ_LOG=1 keeps the device log of a saved input, for the story of a finding.
    if(run.end != SimKernelEndHalted || !answered) {
        std::fprintf(stderr, "fuzz_usb_pd: the device run ended %s (%s)\n%s\n", sim_kernel_end_name(run.end),
                     run.message.c_str(), run.log.c_str());
        abort();
    }
    if(malformed) {
        std::fprintf(stderr, "fuzz_usb_pd: the sink sent a malformed message\n");
        abort();
    }
    if(!capabilities_hold_together(info)) {
        std::fprintf(stderr, "fuzz_usb_pd: the capabilities the sink reports do not hold together\n");
        abort();
    }
    return 0;
}
