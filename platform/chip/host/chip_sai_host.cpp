/*
 * Passes the driver's SAI and DMA register accesses to the attached model, or to a default one,
 * charging device time for each. The SAI bus clock and reset come from the clock controller
 * through a watch registered at start-up. DMA flags set from the host side reach the driver as the
 * channel's interrupt.
 */
#include "chip_sai_host.h"

#include "chip_rcc.h"
#include "chip_rcc_host.h"
#include "chip_sai.h"
#include "sim_device.h"

namespace {

constexpr SimTimeNs kAccessNs = 25;
constexpr uint32_t kSai1Bit = 21;  // in the APB2 reset and enable registers

SaiModel* bound = nullptr;

SaiModel* model() {
    // Allocated on first use and kept for the rest of the program.
    static SaiModel* fallback = sai_model_alloc(SaiModelConfig{});
    return bound ? bound : fallback;
}

void bus_clock(void*, bool on) { sai_model_set_bus_clock(model(), on); }
void bus_reset(void*) { sai_model_bus_reset(model()); }

const bool watched = [] {
    chip_rcc_host_watch({CHIP_RCC_APB2RSTR, kSai1Bit, bus_clock, bus_reset, nullptr});
    return true;
}();

// GPDMA1 channels 0-7 raise lines 29-36, channels 8-15 lines 80-87.
uint32_t channel_line(uint32_t channel) { return channel < 8 ? 29 + channel : 72 + channel; }

}  // namespace

void chip_sai_host_attach(SaiModel* m) {
    bound = m;
    // The watch reports only changes, so a model attached after the driver enabled the clock must
    // be given the present state here.
    sai_model_set_bus_clock(model(), chip_rcc_host_register(CHIP_RCC_APB2RSTR + CHIP_RCC_ENR_FROM_RSTR) &
                                         (1u << kSai1Bit));
}

SaiModel* chip_sai_host_model() { return model(); }

void chip_sai_host_dma_flags(uint32_t channel, uint32_t flags) {
    if(sai_model_dma_set_flags(model(), channel, flags)) sim_irq_raise(channel_line(channel));
}

extern "C" uint32_t chip_sai_read(uint32_t offset) {
    sim_time_spend_ns(kAccessNs);
    const uint32_t value = sai_model_read(model(), offset, sim_time_now_ns());
    // The wait is spent after the value is taken: this read returns the old state and the next one
    // sees the change.
    const SimTimeNs still = sai_model_unchanged_for_ns(model(), offset, sim_time_now_ns());
    // A stop that never comes costs each poll only its access: the wait is bounded by a poll count.
    if(still != UINT64_MAX && still > 0) sim_time_spend_ns(still);
    return value;
}

extern "C" void chip_sai_write(uint32_t offset, uint32_t value) {
    sim_time_spend_ns(kAccessNs);
    sai_model_write(model(), offset, value, sim_time_now_ns());
}

extern "C" uint32_t chip_sai_dma_read(uint32_t channel, uint32_t offset) {
    sim_time_spend_ns(kAccessNs);
    // Unlike a SAI read, a DMA read costs only its access and skips no time.
    return sai_model_dma_read(model(), channel, offset);
}

extern "C" void chip_sai_dma_write(uint32_t channel, uint32_t offset, uint32_t value) {
    sim_time_spend_ns(kAccessNs);
    sai_model_dma_write(model(), channel, offset, value);
}
