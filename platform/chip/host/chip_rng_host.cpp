#include "chip_rng_host.h"

#include "chip_rcc_host.h"
#include "chip_rng.h"
#include "sim_device.h"

namespace {

constexpr SimTimeNs kAccessNs = 25;
// A status poll nothing will change moves the clock on this much.
constexpr SimTimeNs kStuckPollNs = 100'000;

RngModel* bound = nullptr;

RngModel* model() {
    static RngModel* fallback = rng_model_alloc(RngModelConfig{});
    return bound ? bound : fallback;
}

// The generator's bus clock and reset are its bits in the clock controller;
// whichever model is bound when they change takes them.
void bus_clock(void*, bool on) { rng_model_set_bus_clock(model(), on); }
void bus_reset(void*) { rng_model_bus_reset(model()); }

const bool watched = [] {
    chip_rcc_host_watch({CHIP_RCC_AHB2RSTR1, 18, bus_clock, bus_reset, nullptr});
    return true;
}();

}  // namespace

void chip_rng_host_attach(RngModel* m) {
    bound = m;
    rng_model_set_bus_clock(model(), chip_rcc_host_register(CHIP_RCC_AHB2RSTR1 + CHIP_RCC_ENR_FROM_RSTR) & (1u << 18));
}

RngModel* chip_rng_host_model() {
    return model();
}

extern "C" uint32_t chip_rng_read(ChipRngBlock block, uint32_t offset) {
    sim_time_spend_ns(kAccessNs);
    const uint32_t value = rng_model_read(model(), block, offset, sim_time_now_ns());
    const SimTimeNs still = rng_model_unchanged_for_ns(model(), block, offset, sim_time_now_ns());
    if(still == UINT64_MAX) {
        sim_time_spend_ns(kStuckPollNs);
    } else if(still > 0) {
        sim_time_spend_ns(still);
    }
    return value;
}

extern "C" void chip_rng_write(ChipRngBlock block, uint32_t offset, uint32_t value) {
    sim_time_spend_ns(kAccessNs);
    rng_model_write(model(), block, offset, value, sim_time_now_ns());
}
