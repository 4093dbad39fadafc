// GPDMA channel allocation: thirteen allocations give 11, 10, ..., 0 and then
// false; a freed channel is handed out again; the interrupt slot of a channel
// is its number + 1, and asking it of a channel out of range or not
// allocated is fatal.
#include "yora_hal_dma.h"

#include <gtest/gtest.h>

#include <vector>

#include "device_run.h"

namespace {

TEST(YoraHalDma, ThirteenAllocationsGiveElevenDownToZeroThenFail) {
    std::vector<uint32_t> got;
    bool thirteenth = true;
    uint32_t again = 99, slot = 0;
    const DeviceRun r = device_run([&] {
        for(int i = 0; i < 12; i++) {
            uint32_t c = 99;
            EXPECT_TRUE(yora_hal_dma_allocate_gpdma_channel(&c));
            got.push_back(c);
        }
        uint32_t c = 99;
        thirteenth = yora_hal_dma_allocate_gpdma_channel(&c);
        slot = yora_hal_dma_get_gpdma_interrupt_id(5);
        yora_hal_dma_free_gpdma_channel(5);
        EXPECT_TRUE(yora_hal_dma_allocate_gpdma_channel(&again));
        for(uint32_t ch = 0; ch < 12; ch++) yora_hal_dma_free_gpdma_channel(ch);
    });
    EXPECT_EQ(r.end, SimKernelEndHalted) << r.crash();
    EXPECT_EQ(got, (std::vector<uint32_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_FALSE(thirteenth);
    EXPECT_EQ(slot, 6u);
    EXPECT_EQ(again, 5u);
}

TEST(YoraHalDma, InterruptIdOfABadChannelIsFatal) {
    struct Case {
        uint32_t channel;
        const char* message;
    } cases[] = {{16, "Invalid GPDMA channel"}, {3, "GPDMA channel is not allocated"},
                 {13, "GPDMA channel is not allocated"}};
    DeviceRunOptions o;
    o.expect = SimKernelEndRestarted;
    for(const Case& c : cases) {
        const DeviceRun r = device_run([&] { (void)yora_hal_dma_get_gpdma_interrupt_id(c.channel); }, o);
        EXPECT_EQ(r.crash(), std::string("[CRASH][Tester] ") + c.message) << c.channel;
    }
}

}  // namespace
