// A model of SAI1 block A and of one GPDMA1 channel's flags, as far as the
// audio set-up goes: a block asked to stop clears its enable bit at the end of
// the frame under way; a channel's flags are set by the test (nothing plays)
// and cleared through FCR. Fault: a block whose enable bit never clears.
#pragma once
#include <cstdint>

#include "chip_sai.h"
#include "sim_device.h"

struct SaiModel;

struct SaiModelConfig {
    SimTimeNs stop_ns = 23'000;  // one frame at 44.1 kHz
    bool starts_enabled = false;  // left running by whatever ran before
    bool never_stops = false;
};

SaiModel* sai_model_alloc(const SaiModelConfig& config);
void sai_model_free(SaiModel* model);

uint32_t sai_model_read(SaiModel* model, uint32_t offset, SimTimeNs now);
void sai_model_write(SaiModel* model, uint32_t offset, uint32_t value, SimTimeNs now);
// How long a repeated read stays the same (UINT64_MAX: for ever).
SimTimeNs sai_model_unchanged_for_ns(const SaiModel* model, uint32_t offset, SimTimeNs now);
void sai_model_set_bus_clock(SaiModel* model, bool on);
void sai_model_bus_reset(SaiModel* model);

uint32_t sai_model_dma_read(SaiModel* model, uint32_t channel, uint32_t offset);
void sai_model_dma_write(SaiModel* model, uint32_t channel, uint32_t offset, uint32_t value);
// Sets flags in the channel's SR; true when one of them is enabled in its CR
// (the channel then raises its line).
bool sai_model_dma_set_flags(SaiModel* model, uint32_t channel, uint32_t flags);
