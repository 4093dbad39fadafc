// Binds the chip's SAI calls (chip_sai.h) to a SAI model on the host; a
// default model serves them until a test attaches its own.
#pragma once
#include "sai_model.h"

// Null puts the default model back. The host keeps no ownership.
void chip_sai_host_attach(SaiModel* model);
SaiModel* chip_sai_host_model();
// Sets DMA flags on a channel, as a transfer would, and raises the channel's
// line when the channel has one of them enabled. Device thread only.
void chip_sai_host_dma_flags(uint32_t channel, uint32_t flags);
