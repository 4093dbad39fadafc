/*
 * Simulates the random number generator through its registers, with device time passed in on each
 * timed access. Nothing runs in the background: status() works out clock errors, the planned seed
 * error and data readiness when SR or DR is read, and records the sticky flags as it does so. Data
 * needs the bus clock, a ready HSI48 selected as source, RNGEN set and the word time elapsed.
 * Writes to CR and SR set when the next word is due.
 */
#include "rng_model.h"

namespace {
constexpr SimTimeNs kNever = UINT64_MAX;
// After a seed error the chip wants this many words read away.
constexpr uint32_t kWordsToDiscard = 12;
}

struct RngModel {
    RngModelConfig config;
    uint32_t rcc_cr = 0, ccipr2 = 0;
    bool bus_clock = false;
    // Time HSI48ON last went from 0 to 1; readiness is derived from it.
    SimTimeNs hsi48_on_at = 0;
    uint32_t cr = 0;
    uint32_t sr_sticky = 0;  // CEIS, SEIS
    // Earliest time a normal word is available; not consulted during a seed error.
    SimTimeNs next_ready = 0;
    uint64_t state = 0;
    uint32_t words = 0;
    bool seed_error = false;
    // Makes the planned seed error happen once. A bus reset can end the error with the word count
    // unchanged, and without this flag it would strike again at once.
    bool seed_error_seen = false;
    uint32_t discard_left = 0;
};

namespace {

bool hsi48_ready(const RngModel* m, SimTimeNs now) {
    return (m->rcc_cr & CHIP_RCC_CR_HSI48ON) && !m->config.hsi48_dead &&
           now >= m->hsi48_on_at + m->config.hsi48_startup_ns;
}

bool clocked(const RngModel* m, SimTimeNs now) {
    // Only selection value 0 in the RNGSEL field counts as clocked by HSI48.
    return m->bus_clock && (m->ccipr2 & CHIP_RCC_CCIPR2_RNGSEL_MASK) == 0 &&
           hsi48_ready(m, now);
}

uint32_t next_word(RngModel* m) {
    // A xorshift step: the sequence depends only on the seed, so runs repeat. State 0 would stay 0
    // for ever.
    m->state ^= m->state << 13;
    m->state ^= m->state >> 7;
    m->state ^= m->state << 17;
    return uint32_t(m->state >> 16);
}

uint32_t status(RngModel* m, SimTimeNs now) {
    // A disabled generator reports flags already latched but raises no new ones and offers no
    // data.
    if(!(m->cr & CHIP_RNG_CR_RNGEN)) return m->sr_sticky;
    if(!clocked(m, now)) {
        // CEIS stays until software clears it, while CECS is reported only as long as the clock is
        // missing.
        m->sr_sticky |= CHIP_RNG_SR_CEIS;
        return m->sr_sticky | CHIP_RNG_SR_CECS;
    }
    // The word that would be the n-th is never made: the generator stops with a seed error first.
    if(m->config.seed_error_at_word != 0 && !m->seed_error_seen && m->words + 1 == m->config.seed_error_at_word) {
        m->seed_error = m->seed_error_seen = true;
        m->sr_sticky |= CHIP_RNG_SR_SEIS;
        m->discard_left = kWordsToDiscard;
    }
    uint32_t sr = m->sr_sticky;
    if(m->seed_error) {
        sr |= CHIP_RNG_SR_SECS;
        // The broken run's words are still readable: that is how they are read away.
        if(m->discard_left > 0) sr |= CHIP_RNG_SR_DRDY;
        return sr;
    }
    if(now >= m->next_ready) sr |= CHIP_RNG_SR_DRDY;
    return sr;
}

}  // namespace

RngModel* rng_model_alloc(const RngModelConfig& config) {
    auto* m = new RngModel;
    m->config = config;
    // Seed 0 is replaced by 1 because next_word() cannot leave state 0.
    m->state = config.seed ? config.seed : 1;
    return m;
}

void rng_model_free(RngModel* model) {
    delete model;
}

uint32_t rng_model_read(RngModel* m, ChipRngBlock block, uint32_t offset, SimTimeNs now) {
    if(block == ChipRngBlockRcc) {
        if(offset == CHIP_RCC_CR) return m->rcc_cr | (hsi48_ready(m, now) ? CHIP_RCC_CR_HSI48RDY : 0);
        if(offset == CHIP_RCC_CCIPR2) return m->ccipr2;
        return 0;
    }
    if(!m->bus_clock) return 0;
    switch(offset) {
    case CHIP_RNG_CR:
        return m->cr;
    case CHIP_RNG_SR:
        return status(m, now);
    case CHIP_RNG_DR: {
        // Goes through status() so that a DR read obeys the same conditions as SR, and can itself
        // raise the error flags.
        const uint32_t sr = status(m, now);
        if(!(sr & CHIP_RNG_SR_DRDY)) return 0;
        m->words++;
        if(m->seed_error) {
            // Cannot drop below 0, since during a seed error DRDY is given only while words are
            // left to discard.
            m->discard_left--;
            return next_word(m);
        }
        m->next_ready = now + m->config.word_ns;
        return next_word(m);
    }
    default:
        return 0;
    }
}

void rng_model_write(RngModel* m, ChipRngBlock block, uint32_t offset, uint32_t value, SimTimeNs now) {
    if(block == ChipRngBlockRcc) {
        if(offset == CHIP_RCC_CR) {
            // Only the rising edge starts the start-up time; rewriting the register with HSI48ON
            // still set does not restart it.
            if((value & CHIP_RCC_CR_HSI48ON) && !(m->rcc_cr & CHIP_RCC_CR_HSI48ON)) m->hsi48_on_at = now;
            // The ready bit is computed on reading, so a written value is not kept.
            m->rcc_cr = value & ~CHIP_RCC_CR_HSI48RDY;
        } else if(offset == CHIP_RCC_CCIPR2) {
            m->ccipr2 = value;
        }
        return;
    }
    if(!m->bus_clock) return;
    if(offset == CHIP_RNG_CR) {
        if((value & CHIP_RNG_CR_RNGEN) && !(m->cr & CHIP_RNG_CR_RNGEN)) m->next_ready = now + m->config.word_ns;
        m->cr = value;
    } else if(offset == CHIP_RNG_SR) {
        // CEIS and SEIS are cleared by writing 0; clearing SEIS after the
        // broken run was read away lets a new run start.
        m->sr_sticky &= value;
        // If SEIS is cleared with words still to discard, the flag goes but the error stays; once
        // they are read, SR must be written again with SEIS 0.
        if(!(value & CHIP_RNG_SR_SEIS) && m->seed_error && m->discard_left == 0) {
            m->seed_error = false;
            m->next_ready = now + m->config.word_ns;
        }
    }
}

SimTimeNs rng_model_unchanged_for_ns(RngModel* m, ChipRngBlock block, uint32_t offset, SimTimeNs now) {
    if(block == ChipRngBlockRcc && offset == CHIP_RCC_CR) {
        if(!(m->rcc_cr & CHIP_RCC_CR_HSI48ON) || m->config.hsi48_dead) return kNever;
        const SimTimeNs ready = m->hsi48_on_at + m->config.hsi48_startup_ns;
        // Switched on at 5,000 ns with a start-up of 10,000 ns, a query at 9,000 ns returns 6,000.
        // 0 means no wait is promised.
        return now < ready ? ready - now : 0;
    }
    if(block == ChipRngBlockRng && offset == CHIP_RNG_SR && (m->cr & CHIP_RNG_CR_RNGEN)) {
        if(!clocked(m, now)) {
            if(!hsi48_ready(m, now) && (m->rcc_cr & CHIP_RCC_CR_HSI48ON) && !m->config.hsi48_dead &&
               now < m->hsi48_on_at + m->config.hsi48_startup_ns) {
                return m->hsi48_on_at + m->config.hsi48_startup_ns - now;
            }
            // Waiting alone does not bring the clock back here; a register or bus clock change has
            // to.
            return kNever;
        }
        if(!m->seed_error && now < m->next_ready) return m->next_ready - now;
    }
    return 0;
}

void rng_model_set_bus_clock(RngModel* m, bool on) { m->bus_clock = on; }

// The word count, the random state, seed_error_seen and the RCC registers survive, so the sequence
// continues rather than starting over.
void rng_model_bus_reset(RngModel* m) {
    m->cr = 0;
    m->sr_sticky = 0;
    m->seed_error = false;
    m->discard_left = 0;
}

uint32_t rng_model_words_read(const RngModel* m) {
    return m->words;
}
