#include "chip_rtc_host.h"

#include "chip_rtc.h"
#include "sim_device.h"

namespace {

// A peripheral register access on the APB bus.
constexpr SimTimeNs kAccessNs = 25;
// A status poll that nothing will change moves the clock on this much, so a
// caller's time-out runs out in a few hundred reads.
constexpr SimTimeNs kStuckPollNs = 5'000'000;

RtcModel* bound = nullptr;

RtcModel* model() {
    static RtcModel* fallback = [] {
        RtcModelConfig config;
        config.domain_running = true;
        return rtc_model_alloc(config);
    }();
    return bound ? bound : fallback;
}

}  // namespace

void chip_rtc_host_attach(RtcModel* m) {
    bound = m;
}

RtcModel* chip_rtc_host_model() {
    return model();
}

extern "C" uint32_t chip_rtc_read(ChipRtcBlock block, uint32_t offset) {
    sim_time_spend_ns(kAccessNs);
    const uint32_t value = rtc_model_read(model(), block, offset, sim_time_now_ns());
    // A status bit that cannot change before a known device time: move there
    // instead of spinning through millions of reads.
    const SimTimeNs still = rtc_model_unchanged_for_ns(model(), block, offset, sim_time_now_ns());
    if(still == UINT64_MAX) {
        sim_time_spend_ns(kStuckPollNs);
    } else if(still > 0) {
        sim_time_spend_ns(still);
    }
    return value;
}

extern "C" void chip_rtc_write(ChipRtcBlock block, uint32_t offset, uint32_t value) {
    sim_time_spend_ns(kAccessNs);
    rtc_model_write(model(), block, offset, value, sim_time_now_ns());
}
