// The system heap on its own, before any scheduler runs: block sizes, split
// and merge, zero-fill, statistics and the crash texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FreeRTOS.h"
#include "console_capture.h"
#include "memmgr.h"
#include "memmgr_heap.h"
#include "memmgr_hooks.h"
#include "sim_kernel.h"
#include "system_code_probe.h"
#include "task.h"

namespace {

using FreeBlocks = std::vector<std::pair<uintptr_t, size_t>>;

// Takes a snapshot of the free blocks as address and size pairs, in the order the walk reports
// them. The callback captures nothing, so the vector reaches it through the context pointer.
FreeBlocks free_blocks() {
    FreeBlocks blocks;
    memmgr_heap_walk_free_blocks(
        [](const void* block, size_t size, void* context) {
            static_cast<FreeBlocks*>(context)->emplace_back(reinterpret_cast<uintptr_t>(block), size);
        },
        &blocks);
    return blocks;
}

// Steps back from the pointer a caller holds to the start of its block, header included. The walk
// reports block starts, so the two can be compared only after this step.
uintptr_t block_of(void* ptr) {
    return reinterpret_cast<uintptr_t>(ptr) - MEMMGR_HEAP_HEADER_SIZE;
}

// First in the file, so that in a whole-binary run too nothing was allocated yet.
TEST(MemmgrHeap, FiguresAreRightBeforeTheFirstAllocation) {
    // The end marker's 8 bytes must already be missing from the free figure, 2065984 - 8 =
    // 2065976, although no allocation has set the heap up yet. The watermark starts at the same
    // value.
    EXPECT_EQ(xPortGetFreeHeapSize(), 0x1F8640u - MEMMGR_HEAP_HEADER_SIZE);
    EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), 0x1F8640u - MEMMGR_HEAP_HEADER_SIZE);
    EXPECT_EQ(xPortGetTotalHeapSize(), 0x1F8640u);
}

TEST(MemmgrHeap, SystemCodeNewDeleteAndStrdupReachTheSystemHeap) {
    size_t before = xPortGetFreeHeapSize();
    void* object = system_code_probe_new();
    // Differences are taken as before minus now because free space shrinks. The object costs 64 +
    // 8 = 72 bytes. The one-byte array then adds 1 + 8 = 9, rounded up to 16.
    EXPECT_EQ(before - xPortGetFreeHeapSize(), 64u + MEMMGR_HEAP_HEADER_SIZE);
    void* array = system_code_probe_new_array(1);
    EXPECT_EQ(before - xPortGetFreeHeapSize(), 64u + MEMMGR_HEAP_HEADER_SIZE + 16u);
    char* copy = system_code_probe_strdup("/ext/Manifest");
    EXPECT_STREQ(copy, "/ext/Manifest");
    system_code_probe_free(copy);
    system_code_probe_delete_array(array);
    system_code_probe_delete(object);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);
}

// Measures the real cost of a request as the drop in free space. Nine bytes plus the 8-byte header
// make 17, which rounds up to 24, while 8 bytes plus the header fill 16 exactly. The pairs 8/9 and
// 16/17 sit on either side of a rounding step.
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
        // Both blocks are 40 + 8 = 48 bytes and must lie side by side. If they did not, there
        // would be nothing to merge and the checks below would mean nothing.
        ASSERT_EQ(block_of(b), block_of(a) + 48);
        size_t before = free_blocks().size();

        vPortFree(first_a ? a : b);
        // The second release does the merging. Freeing a first makes b join the free block before
        // it; freeing b first makes a join the free block after it. Both orders must give one
        // block of 96 bytes that starts at a.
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
    // Counted while a and c are two separate holes with b still held between them. Releasing b
    // turns the two entries into one, hence one fewer.
    size_t holes = free_blocks().size();
    vPortFree(b);  // joins a before it and c after it
    EXPECT_EQ(free_blocks().size(), holes - 1);

    // The first block large enough is the merged hole, not the tail.
    void* d = pvPortMalloc(3 * 24 + 2 * 8);
    // The request is 3 * 24 + 2 * 8 = 88 bytes, and with its own header 96, exactly the three
    // merged 32-byte blocks. It fits only if the two inner headers became usable space.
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
    // The block needs just 16 + 8 = 24 bytes, but the whole 40 leave the free figure because the
    // 16-byte rest is not split off. Code that predicts free space from request sizes must allow
    // for this.
    EXPECT_EQ(before - xPortGetFreeHeapSize(), 40u);
    vPortFree(b);
    vPortFree(guard);
}

TEST(MemmgrHeap, EveryBlockComesZeroFilled) {
    auto* p = static_cast<uint8_t*>(yora_device_malloc(64));
    memset(p, 0xA5, 64);
    yora_device_free(p);
    auto* q = static_cast<uint8_t*>(yora_device_malloc(64));
    // Getting the same address back is what gives the loop below its meaning: these bytes held
    // 0xA5 a moment ago, so zeros cannot come from memory that was never written.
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
    // The old request was 4 bytes, so bytes 4 to 63 are new to the caller and must read as zero,
    // just as after malloc.
    for(int i = 4; i < 64; i++) ASSERT_EQ(q[i], 0) << i;

    auto* r = static_cast<uint8_t*>(yora_device_realloc(q, 2));  // shrinking keeps the front
    EXPECT_EQ(memcmp(r, "\x01\x02", 2), 0);

    size_t before = xPortGetFreeHeapSize();
    EXPECT_EQ(yora_device_realloc(r, 0), nullptr);  // size 0 frees
    // After shrinking to 2 bytes the block is 2 + 8 = 10, rounded to 16, so releasing it returns
    // 16. This also shows that shrinking gave back the larger block.
    EXPECT_EQ(xPortGetFreeHeapSize(), before + 16);

    void* fresh = yora_device_realloc(nullptr, 10);  // null behaves as malloc
    // The figure in before was taken while r still held its 16 bytes, so they are added back. Free
    // space is now before + 16 - 24, and the sum gives 24, the block for 10 + 8 bytes.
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
    // Mixed sizes give blocks of 16, 112, 5008, 32, 64008 and 16 bytes.
    for(size_t size : {1u, 100u, 5000u, 17u, 64000u, 3u}) blocks.push_back(pvPortMalloc(size));
    size_t low = xPortGetFreeHeapSize();
    // Releasing every other block first leaves holes between held blocks; the second pass then has
    // to join neighbours on both sides until one free block remains.
    for(size_t i = 0; i < blocks.size(); i += 2) vPortFree(blocks[i]);
    for(size_t i = 1; i < blocks.size(); i += 2) vPortFree(blocks[i]);

    EXPECT_EQ(xPortGetFreeHeapSize(), start);
    // Not an equality, because an earlier test in the same process may have pushed the watermark
    // lower, and it does not rise again when blocks are released.
    EXPECT_LE(xPortGetMinimumEverFreeHeapSize(), low);
    EXPECT_EQ(free_blocks().size(), 1u);

    char line[128];
    memmgr_heap_format_stats(line, sizeof line);
    EXPECT_NE(strstr(line, "heap total: 2065984, free: 2065976"), nullptr) << line;
}

// A traced thread is charged for what it allocated and still holds, however
// the blocks are released; the heap's own bookkeeping is never charged.
TEST(MemmgrHeap, ThreadAttributionCountsWhatTheThreadStillHolds) {
    // The task functions capture nothing, so whatever they share with the test body is static. The
    // task control blocks and stacks are static as well, which keeps them out of the heap being
    // measured.
    static StaticTask_t blocks[2];
    static StackType_t stacks[2][512];
    static TaskHandle_t traced;
    static void* kept;
    static size_t figures[4];
    sim_kernel_reset(nullptr);
    traced = xTaskCreateStatic(
        [](void*) {
            void* self = xTaskGetCurrentTaskHandle();
            EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);
            void* hole = pvPortMalloc(32);  // a 40-byte hole the next 16-byte request takes whole
            void* guard = pvPortMalloc(8);
            vPortFree(hole);
            // Tracing starts only after the hole and the guard were made, so neither is charged
            // and the first figure is 0.
            memmgr_heap_enable_thread_trace(self);
            figures[0] = memmgr_heap_get_thread_memory(self);
            // Charged what it asked for (8 + 16), not the 16 bytes of rest left in the block.
            void* unsplit = pvPortMalloc(16);
            EXPECT_EQ(unsplit, hole);
            EXPECT_EQ(memmgr_heap_get_thread_memory(self), 24u);
            vPortFree(unsplit);
            void* a = pvPortMalloc(1);    // 16
            void* b = pvPortMalloc(100);  // 112
            kept = pvPortMalloc(40);      // 48, freed by the other task
            for(int i = 0; i < 40; i++) vPortFree(pvPortMalloc(8));  // grows the record, charges nothing
            figures[1] = memmgr_heap_get_thread_memory(self);
            vPortFree(a);
            figures[2] = memmgr_heap_get_thread_memory(self);
            // The traced task has the higher priority, so the other one gets to run only during
            // this delay. It frees kept, takes the same address for itself and suspends before the
            // traced task reads its last figure.
            vTaskDelay(2);
            figures[3] = memmgr_heap_get_thread_memory(self);
            vPortFree(kept);   // the other task's block now
            memmgr_heap_disable_thread_trace(self);
            EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);
            // Released after tracing ended, so a block charged during the trace must still be
            // freed normally afterwards.
            vPortFree(b);
            vPortFree(guard);
            sim_kernel_end(SimKernelEndHalted, "test done");
        },
        "Traced", 512, nullptr, 3, stacks[0], &blocks[0]);
    xTaskCreateStatic(
        [](void*) {
            vPortFree(kept);
            // The same address handed out again is this task's, not the traced one's.
            EXPECT_EQ(pvPortMalloc(40), kept);
            // A FreeRTOS task function must not return, so this task parks itself for good, still
            // holding the block that the traced task frees later.
            vTaskSuspend(nullptr);
        },
        "Other", 512, nullptr, 2, stacks[1], &blocks[1]);
    size_t before = xPortGetFreeHeapSize();
    vTaskStartScheduler();
    ASSERT_EQ(sim_kernel_end_reason(), SimKernelEndHalted);
    EXPECT_EQ(figures[0], 0u);
    // The three live blocks add up to 176. Freeing a leaves 160, and the other task's release of
    // kept takes off 48 more, leaving 112.
    EXPECT_EQ(figures[1], 16u + 112u + 48u);
    EXPECT_EQ(figures[2], 112u + 48u);
    EXPECT_EQ(figures[3], 112u);
    (void)traced;
    (void)before;
}

TEST(MemmgrHeap, FreeOfNullIsIgnored) {
    size_t before = xPortGetFreeHeapSize();
    vPortFree(nullptr);
    yora_device_free(nullptr);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);
}

// A refused request or a bad release stops the system with a crash report
// that names the cause.
TEST(MemmgrHeapCrash, RequestsThatCannotBeMetCrashWithTheirText) {
    struct Case {
        const char* what;
        void (*call)();
        const char* text;
    };
    // Asking for 0x1F8640 bytes is the full region, which cannot also hold a header and the end
    // marker. In the zlib row the product is 2 to the power 62, which 32-bit arithmetic would wrap
    // to 0 and report as malloc(0), so the expected text shows that the overflow is caught first.
    const Case cases[] = {
        {"malloc(0)", [] { yora_device_malloc(0); }, "[CRASH][T] malloc(0)"},
        {"more than the heap", [] { pvPortMalloc(0x1F8640); }, "[CRASH][T] out of memory"},
        {"bit 31 set", [] { pvPortMalloc(0x80000001u); }, "[CRASH][T] out of memory"},
        {"calloc overflow", [] { yora_device_calloc(SIZE_MAX / 2, 4); }, "[CRASH][T] out of memory"},
        {"calloc of nothing", [] { yora_device_calloc(0, 4); }, "[CRASH][T] malloc(0)"},
        {"zlib overflow", [] { memmgr_hooks_zalloc(nullptr, 0x80000000u, 0x80000000u); }, "[CRASH][T] out of memory"},
        {"double free",
         [] {
             void* p = pvPortMalloc(10);
             vPortFree(p);
             vPortFree(p);
         },
         "[CRASH][T] FreeRTOS Assert"},
        {"outside the heap",
         [] {
             // Pointing two words into the array leaves readable memory in front, where a header
             // would be looked for, so the run ends in the assertion and not in a stray read.
             static uint64_t outside[4];
             vPortFree(&outside[2]);
         },
         "[CRASH][T] FreeRTOS Assert"},
        {"inside a block", [] { vPortFree(static_cast<uint8_t*>(pvPortMalloc(32)) + 8); }, "[CRASH][T] FreeRTOS Assert"},
    };
    for(const Case& c : cases) {
        std::string report = console_of_run(c.call);
        EXPECT_NE(report.find(c.text), std::string::npos) << c.what << ": " << report;
        EXPECT_STRNE(sim_kernel_end_message(), "test done") << c.what;
    }
}

#if defined(__SANITIZE_ADDRESS__)
// Five bytes plus the header round up to 16, so p[5] still lies inside the block and is caught
// only if the spare 3 bytes are poisoned. The volatile pointer stops the compiler from dropping
// reads whose result is unused.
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
