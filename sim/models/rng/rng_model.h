// A model of the chip's random number generator and its HSI48 clock. With
// HSI48 off (or not yet ready) an enabled generator flags a clock error and
// never has data; with it running a new word is ready a short device time
// after the last was read. A seed error, as a fault, stops the data until the
// flag is cleared and the words of the broken run have been read away.
#pragma once
#include <cstdint>

#include "chip_rng.h"
#include "sim_device.h"

struct RngModel;

struct RngModelConfig {
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    SimTimeNs hsi48_startup_ns = 10'000;
    bool hsi48_dead = false;  // the oscillator never becomes ready
    SimTimeNs word_ns = 1'000;  // from one word read to the next ready
    // 0: never. Otherwise a seed error stops the generator where the n-th word (from 1) would come.
    uint32_t seed_error_at_word = 0;
};

RngModel* rng_model_alloc(const RngModelConfig& config);
void rng_model_free(RngModel* model);
uint32_t rng_model_read(RngModel* model, ChipRngBlock block, uint32_t offset, SimTimeNs now);
void rng_model_write(RngModel* model, ChipRngBlock block, uint32_t offset, uint32_t value, SimTimeNs now);
// How long a repeated status read stays the same (UINT64_MAX: for ever).
SimTimeNs rng_model_unchanged_for_ns(RngModel* model, ChipRngBlock block, uint32_t offset, SimTimeNs now);
// The bus clock and the reset bit, as the clock controller drives them: an
// unclocked generator reads 0 and takes no write; the reset clears its
// control and status.
void rng_model_set_bus_clock(RngModel* model, bool on);
void rng_model_bus_reset(RngModel* model);
// Data words handed out, including those read away after a seed error.
uint32_t rng_model_words_read(const RngModel* model);
