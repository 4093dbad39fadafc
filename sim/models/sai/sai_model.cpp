/*
 * Register and DMA-flag store for one SAI block, with time passed in by the caller. Register
 * accesses first settle a pending stop against the caller's clock, so the enable bit changes when
 * somebody looks, not on a timer. With the bus clock off, reads give 0 and writes are dropped; the
 * DMA words ignore that clock and survive a bus reset.
 */
#include "sai_model.h"

#include <map>

struct SaiModel {
    SaiModelConfig config;
    bool bus_clock = false;
    std::map<uint32_t, uint32_t> regs;
    bool stopping = false;
    // Means something only while stopping is set.
    SimTimeNs stops_at = 0;
    std::map<uint32_t, uint32_t> dma;  // channel << 8 | offset
};

namespace {

void to_reset(SaiModel* m) {
    m->regs.clear();
    m->stopping = false;
    if(m->config.starts_enabled) m->regs[CHIP_SAI_ACR1] = CHIP_SAI_ACR1_SAIEN;
}

void settle(SaiModel* m, SimTimeNs now) {
    if(m->stopping && !m->config.never_stops && now >= m->stops_at) {
        m->stopping = false;
        m->regs[CHIP_SAI_ACR1] &= ~CHIP_SAI_ACR1_SAIEN;
    }
}

uint32_t& dma_at(SaiModel* m, uint32_t channel, uint32_t offset) { return m->dma[(channel << 8) | offset]; }

}  // namespace

SaiModel* sai_model_alloc(const SaiModelConfig& config) {
    auto* m = new SaiModel;
    m->config = config;
    to_reset(m);
    return m;
}

void sai_model_free(SaiModel* model) { delete model; }

uint32_t sai_model_read(SaiModel* m, uint32_t offset, SimTimeNs now) {
    if(!m->bus_clock) return 0;
    settle(m, now);
    const auto it = m->regs.find(offset);
    return it == m->regs.end() ? 0 : it->second;
}

void sai_model_write(SaiModel* m, uint32_t offset, uint32_t value, SimTimeNs now) {
    if(!m->bus_clock) return;
    settle(m, now);
    if(offset == CHIP_SAI_ACR1) {
        const uint32_t before = m->regs[CHIP_SAI_ACR1];
        // Clearing SAIEN asks the block to stop; the bit reads 1 until it has.
        if((before & CHIP_SAI_ACR1_SAIEN) && !(value & CHIP_SAI_ACR1_SAIEN)) {
            // A second clear while the stop is pending does not push the deadline back.
            if(!m->stopping) {
                m->stopping = true;
                m->stops_at = now + m->config.stop_ns;
            }
            // The other bits of the write still take effect at once.
            value |= CHIP_SAI_ACR1_SAIEN;
        }
    }
    m->regs[offset] = value;
    // With a stop_ns of 0 the enable bit clears within the same write.
    settle(m, now);
}

SimTimeNs sai_model_unchanged_for_ns(const SaiModel* m, uint32_t offset, SimTimeNs now) {
    // Without a pending stop no stable time is promised, so the caller has to read again.
    if(offset != CHIP_SAI_ACR1 || !m->stopping) return 0;
    if(m->config.never_stops) return UINT64_MAX;
    return m->stops_at > now ? m->stops_at - now : 0;
}

void sai_model_set_bus_clock(SaiModel* m, bool on) { m->bus_clock = on; }
void sai_model_bus_reset(SaiModel* m) { to_reset(m); }

uint32_t sai_model_dma_read(SaiModel* m, uint32_t channel, uint32_t offset) { return dma_at(m, channel, offset); }

void sai_model_dma_write(SaiModel* m, uint32_t channel, uint32_t offset, uint32_t value) {
    if(offset == CHIP_SAI_DMA_FCR) {
        // Ones written to FCR clear the matching SR flags; FCR itself is not stored.
        dma_at(m, channel, CHIP_SAI_DMA_SR) &= ~(value & CHIP_SAI_DMA_ALL_FLAGS);
        return;
    }
    if(offset == CHIP_SAI_DMA_SR) return;  // read-only
    dma_at(m, channel, offset) = value;
}

bool sai_model_dma_set_flags(SaiModel* m, uint32_t channel, uint32_t flags) {
    dma_at(m, channel, CHIP_SAI_DMA_SR) |= flags;
    return (dma_at(m, channel, CHIP_SAI_DMA_CR) & flags) != 0;
}
