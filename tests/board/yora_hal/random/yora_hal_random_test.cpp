// The random source on the RNG model: set-up switches its HSI48 clock on
// before anything reads it, a seed error is recovered by reading the broken
// run away, and a clock that never runs stops the device with a message
// instead of hanging the boot.
#include "yora_hal_random.h"

#include <gtest/gtest.h>

#include <set>

#include "chip_rng.h"
#include "chip_rng_host.h"
#include "device_run.h"
#include "rng_model.h"

namespace {

class YoraHalRandomTest : public ::testing::Test {
protected:
    void TearDown() override {
        chip_rng_host_attach(nullptr);
        rng_model_free(model);
    }
    void attach(const RngModelConfig& config) {
        model = rng_model_alloc(config);
        chip_rng_host_attach(model);
    }
    RngModel* model = nullptr;
};

TEST_F(YoraHalRandomTest, SetUpStartsHsi48AndWordsFollow) {
    attach(RngModelConfig{});
    std::set<uint32_t> words;
    const DeviceRun r = device_run([&] {
        yora_hal_random_init();
        for(int i = 0; i < 16; i++) words.insert(yora_hal_random_get());
    });
    EXPECT_EQ(r.end, SimKernelEndHalted) << r.crash();
    EXPECT_TRUE(device_log_has(device_log_lines(r.log), "I [YoraHalRandom] Init OK"));
    EXPECT_EQ(words.size(), 16u);
    EXPECT_TRUE(chip_rng_read(ChipRngBlockRcc, CHIP_RCC_CR) & CHIP_RCC_CR_HSI48RDY);
    EXPECT_EQ(chip_rng_read(ChipRngBlockRng, CHIP_RNG_CR) & CHIP_RNG_CR_RNGEN, 0u) << "left running";
}

TEST_F(YoraHalRandomTest, SeedErrorIsReadAwayAndTheNextWordComes) {
    RngModelConfig config;
    config.seed_error_at_word = 3;
    attach(config);
    const DeviceRun r = device_run([&] {
        yora_hal_random_init();  // word 1 seeds rand()
        (void)yora_hal_random_get();
        (void)yora_hal_random_get();  // meets the seed error, then gets a new word
        (void)yora_hal_random_get();
    });
    EXPECT_EQ(r.end, SimKernelEndHalted) << r.crash();
    // 4 good words and the 12 of the broken run read away.
    EXPECT_EQ(rng_model_words_read(model), 4u + 12u);
}

TEST_F(YoraHalRandomTest, ClockThatNeverRunsIsFatalNotAHang) {
    RngModelConfig config;
    config.hsi48_dead = true;
    attach(config);
    DeviceRunOptions o;
    o.expect = SimKernelEndRestarted;
    const DeviceRun r = device_run([&] { yora_hal_random_init(); }, o);
    EXPECT_EQ(r.crash(), "[CRASH][Tester] HSI48 start timeout");
}

}  // namespace
