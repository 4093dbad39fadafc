// The system heap on its own, before any scheduler runs: block sizes, split
// and merge, zero-fill, statistics and the crash texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "FreeRTOS.h"
#include "memmgr.h"
#include "memmgr_heap.h"

namespace {

using FreeBlocks = std::vector<std::pair<uintptr_t, size_t>>;

FreeBlocks free_blocks() {
    FreeBlocks blocks;
    memmgr_heap_walk_free_blocks(
        [](const void* block, size_t size, void* context) {
            static_cast<FreeBlocks*>(context)->emplace_back(reinterpret_cast<uintptr_t>(block), size);
        },
        &blocks);
    return blocks;
}

uintptr_t block_of(void* ptr) {
    return reinterpret_cast<uintptr_t>(ptr) - MEMMGR_HEAP_HEADER_SIZE;
}

TEST(MemmgrHeap, BlockSizeIsHeaderPlusRequestRoundedToEight) {
    struct Case {
        size_t request;
        size_t block;
    };
    yora_device_free(yora_device_malloc(1));  // first use sets the heap up
    for(Case c : {Case{1, 16}, Case{8, 16}, Case{9, 24}, Case{16, 24}, Case{17, 32}, Case{1000, 1008}}) {
        size_t before = xPortGetFreeHeapSize();
        void* p = yora_device_malloc(c.request);
        EXPECT_EQ(before - xPortGetFreeHeapSize(), c.block) << "request " << c.request;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        yora_device_free(p);
        EXPECT_EQ(xPortGetFreeHeapSize(), before);
    }
}

TEST(MemmgrHeap, NeighboursMergeWhicheverIsFreedFirst) {
    for(bool first_a : {true, false}) {
        void* a = pvPortMalloc(40);
        void* b = pvPortMalloc(40);
        void* guard = pvPortMalloc(8);  // keeps a and b apart from the free tail
        ASSERT_EQ(block_of(b), block_of(a) + 48);
        size_t before = free_blocks().size();

        vPortFree(first_a ? a : b);
        vPortFree(first_a ? b : a);

        FreeBlocks blocks = free_blocks();
        EXPECT_EQ(blocks.size(), before + 1) << "first_a " << first_a;
        bool merged = false;
        for(auto [address, size] : blocks) merged |= address == block_of(a) && size == 96;
        EXPECT_TRUE(merged) << "first_a " << first_a;
        vPortFree(guard);
    }
}

TEST(MemmgrHeap, FreedBlockMergesBothNeighboursAndIsTakenFirstFit) {
    void* a = pvPortMalloc(24);
    void* b = pvPortMalloc(24);
    void* c = pvPortMalloc(24);
    void* guard = pvPortMalloc(8);
    vPortFree(a);
    vPortFree(c);
    size_t holes = free_blocks().size();
    vPortFree(b);  // joins a before it and c after it
    EXPECT_EQ(free_blocks().size(), holes - 1);

    // The first block large enough is the merged hole, not the tail.
    void* d = pvPortMalloc(3 * 24 + 2 * 8);
    EXPECT_EQ(d, a);
    vPortFree(d);
    vPortFree(guard);
}

TEST(MemmgrHeap, SplitLeavesNoFragmentOfSixteenBytesOrLess) {
    void* a = pvPortMalloc(32);  // block 40
    void* guard = pvPortMalloc(8);
    vPortFree(a);
    size_t before = xPortGetFreeHeapSize();
    // 40-byte hole, 24 wanted: the 16-byte rest stays with the block.
    void* b = pvPortMalloc(16);
    EXPECT_EQ(b, a);
    EXPECT_EQ(before - xPortGetFreeHeapSize(), 40u);
    vPortFree(b);
    vPortFree(guard);
}

TEST(MemmgrHeap, EveryBlockComesZeroFilled) {
    auto* p = static_cast<uint8_t*>(yora_device_malloc(64));
    memset(p, 0xA5, 64);
    yora_device_free(p);
    auto* q = static_cast<uint8_t*>(yora_device_malloc(64));
    ASSERT_EQ(q, p);
    for(int i = 0; i < 64; i++) ASSERT_EQ(q[i], 0) << i;
    yora_device_free(q);

    auto* z = static_cast<uint32_t*>(yora_device_calloc(4, sizeof(uint32_t)));
    for(int i = 0; i < 4; i++) EXPECT_EQ(z[i], 0u);
    yora_device_free(z);
}

TEST(MemmgrHeap, ReallocKeepsContentsAndZeroFillsTheRest) {
    auto* p = static_cast<uint8_t*>(yora_device_malloc(4));
    memcpy(p, "\x01\x02\x03\x04", 4);
    auto* q = static_cast<uint8_t*>(yora_device_realloc(p, 64));
    EXPECT_EQ(memcmp(q, "\x01\x02\x03\x04", 4), 0);
    for(int i = 4; i < 64; i++) ASSERT_EQ(q[i], 0) << i;

    auto* r = static_cast<uint8_t*>(yora_device_realloc(q, 2));  // shrinking keeps the front
    EXPECT_EQ(memcmp(r, "\x01\x02", 2), 0);

    size_t before = xPortGetFreeHeapSize();
    EXPECT_EQ(yora_device_realloc(r, 0), nullptr);  // size 0 frees
    EXPECT_EQ(xPortGetFreeHeapSize(), before + 16);

    void* fresh = yora_device_realloc(nullptr, 10);  // null behaves as malloc
    EXPECT_EQ(before - xPortGetFreeHeapSize() + 16, 24u);
    yora_device_free(fresh);
}

TEST(MemmgrHeap, StrdupCopiesWithTerminator) {
    char* copy = yora_device_strdup("install");
    EXPECT_STREQ(copy, "install");
    yora_device_free(copy);
}

TEST(MemmgrHeap, StatisticsReturnToTheStartAndWatermarkStaysLow) {
    yora_device_free(yora_device_malloc(1));  // first use sets the heap up
    size_t start = xPortGetFreeHeapSize();
    // The region is 8-aligned here: only the end marker is lost.
    EXPECT_EQ(xPortGetTotalHeapSize(), 0x1F8640u);
    EXPECT_EQ(start, 0x1F8640u - MEMMGR_HEAP_HEADER_SIZE);

    std::vector<void*> blocks;
    for(size_t size : {1u, 100u, 5000u, 17u, 64000u, 3u}) blocks.push_back(pvPortMalloc(size));
    size_t low = xPortGetFreeHeapSize();
    for(size_t i = 0; i < blocks.size(); i += 2) vPortFree(blocks[i]);
    for(size_t i = 1; i < blocks.size(); i += 2) vPortFree(blocks[i]);

    EXPECT_EQ(xPortGetFreeHeapSize(), start);
    EXPECT_LE(xPortGetMinimumEverFreeHeapSize(), low);
    EXPECT_EQ(free_blocks().size(), 1u);

    char line[128];
    memmgr_heap_format_stats(line, sizeof line);
    EXPECT_NE(strstr(line, "heap total: 2065984, free: 2065976"), nullptr) << line;
}

TEST(MemmgrHeap, FreeOfNullIsIgnored) {
    size_t before = xPortGetFreeHeapSize();
    vPortFree(nullptr);
    yora_device_free(nullptr);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);
}

TEST(MemmgrHeapDeath, RequestsThatCannotBeMetCrashWithTheirText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(yora_device_malloc(0), "malloc\\(0\\)");
    EXPECT_DEATH(pvPortMalloc(0x1F8640), "out of memory");
    EXPECT_DEATH(pvPortMalloc(0x80000001u), "out of memory");
    EXPECT_DEATH(yora_device_calloc(SIZE_MAX / 2, 4), "out of memory");
    EXPECT_DEATH(yora_device_calloc(0, 4), "malloc\\(0\\)");
}

TEST(MemmgrHeapDeath, FreeingWhatIsNotAnAllocatedBlockIsAKernelAssertion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            void* p = pvPortMalloc(10);
            vPortFree(p);
            vPortFree(p);
        },
        "FreeRTOS Assert");
    static uint64_t outside[4];
    EXPECT_DEATH(vPortFree(&outside[2]), "FreeRTOS Assert");
    EXPECT_DEATH(
        {
            auto* p = static_cast<uint8_t*>(pvPortMalloc(32));
            vPortFree(p + 8);
        },
        "FreeRTOS Assert");
}

#if defined(__SANITIZE_ADDRESS__)
TEST(MemmgrHeapDeath, SanitizerSeesReadsPastTheRequestAndAfterFree) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto* p = static_cast<volatile uint8_t*>(yora_device_malloc(5));
            (void)p[5];
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            auto* p = static_cast<volatile uint8_t*>(yora_device_malloc(16));
            yora_device_free((void*)p);
            (void)p[0];
        },
        "use-after-poison");
}
#endif

}  // namespace
