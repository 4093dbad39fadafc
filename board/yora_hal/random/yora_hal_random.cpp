/*
 * Gives out hardware random words one at a time. Init starts the clock, creates the mutex and then
 * draws the first word itself to seed rand(), so it must run before any other caller asks for one.
 * Each request takes the mutex, powers the generator up, polls it until a clean word appears and
 * powers it down again. Waits on the hardware are bounded by a cycle-counter deadline and end in a
 * crash.
 */
#include "yora_hal_random.h"

#include <stdlib.h>

#include "check.h"
#include "chip_core.h"
#include "chip_rng.h"
#include "log.h"
#include "yora_hal_bus.h"
#include "yora_mutex.h"

#define TAG "YoraHalRandom"

namespace {

constexpr uint32_t kHsi48StartUs = 10000;
constexpr uint32_t kWordTimeoutUs = 10000;
constexpr uint32_t kSeedErrorDiscard = 12;

YoraMutex* mutex = nullptr;

// The unsigned difference survives one wrap of the cycle counter.
struct Deadline {
    uint32_t start, cycles;
    bool expired() const { return chip_core_cycle_count() - start >= cycles; }
};
Deadline deadline_us(uint32_t us) {
    // Whole megahertz times microseconds: 10000 us at 160 MHz is 1600000 cycles.
    return {chip_core_cycle_count(), us * (chip_core_clock_hz() / 1000000U)};
}

void rcc_set(uint32_t offset, uint32_t bits) {
    chip_rng_write(ChipRngBlockRcc, offset, chip_rng_read(ChipRngBlockRcc, offset) | bits);
}

void rng_enable(bool on) {
    const uint32_t cr = chip_rng_read(ChipRngBlockRng, CHIP_RNG_CR);
    chip_rng_write(ChipRngBlockRng, CHIP_RNG_CR, on ? (cr | CHIP_RNG_CR_RNGEN) : (cr & ~CHIP_RNG_CR_RNGEN));
}

// The clock-error and seed-error recoveries loop until a word comes; a
// generator whose clock never runs would hold its caller for ever, so the
// loop has a limit.
uint32_t read_word() {
    const Deadline limit = deadline_us(kWordTimeoutUs);
    for(;;) {
        const uint32_t sr = chip_rng_read(ChipRngBlockRng, CHIP_RNG_SR);
        // A ready word is taken only when no clock or seed error is showing.
        if((sr & CHIP_RNG_SR_DRDY) && !(sr & (CHIP_RNG_SR_CECS | CHIP_RNG_SR_SECS | CHIP_RNG_SR_SEIS))) {
            return chip_rng_read(ChipRngBlockRng, CHIP_RNG_DR);
        }
        if(sr & CHIP_RNG_SR_CEIS) chip_rng_write(ChipRngBlockRng, CHIP_RNG_SR, sr & ~CHIP_RNG_SR_CEIS);
        if(sr & CHIP_RNG_SR_SEIS) {
            // After a seed error the words still in the generator are read and thrown away before
            // the flag is cleared.
            for(uint32_t i = 0; i < kSeedErrorDiscard; i++) (void)chip_rng_read(ChipRngBlockRng, CHIP_RNG_DR);
            chip_rng_write(ChipRngBlockRng, CHIP_RNG_SR, chip_rng_read(ChipRngBlockRng, CHIP_RNG_SR) & ~CHIP_RNG_SR_SEIS);
        }
        if(limit.expired()) yora_crash("RNG timeout: no random data");
    }
}

}  // namespace

extern "C" {

void yora_hal_random_init(void) {
    // The generator's kernel clock is HSI48, which nothing else switches on.
    rcc_set(CHIP_RCC_CR, CHIP_RCC_CR_HSI48ON);
    const Deadline limit = deadline_us(kHsi48StartUs);
    while(!(chip_rng_read(ChipRngBlockRcc, CHIP_RCC_CR) & CHIP_RCC_CR_HSI48RDY)) {
        if(limit.expired()) yora_crash("HSI48 start timeout");
    }
    chip_rng_write(ChipRngBlockRcc, CHIP_RCC_CCIPR2,
                   chip_rng_read(ChipRngBlockRcc, CHIP_RCC_CCIPR2) & ~CHIP_RCC_CCIPR2_RNGSEL_MASK);
    yora_hal_bus_enable(YoraHalBusRNG);
    // Must exist before the seeding call below, which checks for it.
    mutex = yora_mutex_alloc(YoraMutexTypeNormal);
    srand(yora_hal_random_get());
    YORA_LOG_I(TAG, "Init OK");
}

uint32_t yora_hal_random_get(void) {
    yora_check(mutex);
    yora_check(yora_mutex_acquire(mutex, YoraWaitForever) == YoraStatusOk);
    // The generator runs only while the mutex is held, so no thread can switch it off under
    // another.
    rng_enable(true);
    const uint32_t word = read_word();
    rng_enable(false);
    yora_mutex_release(mutex);
    return word;
}

}  // extern "C"
