// Binds the chip's RNG calls (chip_rng.h) to an RNG model on the host; a
// default model serves them until a test attaches its own.
#pragma once
#include "rng_model.h"

// Null puts the default model back. The host keeps no ownership.
void chip_rng_host_attach(RngModel* model);
RngModel* chip_rng_host_model();
