// malloc/free pairs per second for a mix of request sizes, on the system heap
// (first fit, zero-filled on allocation and on release) and on the host's
// malloc, with the same sequence of sizes and releases in the same run.
// Best of three rounds each; prints the ratio.
//
//   heap_bench [pairs]     (default 2000000)
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <vector>

#include "FreeRTOS.h"
#include "memmgr.h"
#include "memmgr_heap.h"

namespace {

// Blocks alive at once: each pair frees the block in one slot and puts a new
// one there, so the free list fragments as it would in a running system.
constexpr size_t kSlots = 256;
constexpr int kRounds = 3;

struct Workload {
    std::vector<uint32_t> sizes;
    std::vector<uint16_t> slots;
};

// Mostly small objects (strings, list nodes), some buffers, a few large ones.
Workload make_workload(size_t pairs) {
    Workload w;
    w.sizes.reserve(pairs);
    w.slots.reserve(pairs);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    };
    for(size_t i = 0; i < pairs; i++) {
        uint32_t pick = next() % 100;
        uint32_t size = pick < 60 ? 1 + next() % 64
                      : pick < 90 ? 65 + next() % 448
                      : pick < 99 ? 513 + next() % 3584
                                  : 4097 + next() % 12288;
        w.sizes.push_back(size);
        w.slots.push_back(uint16_t(next() % kSlots));
    }
    return w;
}

template <typename Alloc, typename Free>
double pairs_per_second(const Workload& w, Alloc alloc, Free release) {
    std::array<void*, kSlots> live{};
    auto start = std::chrono::steady_clock::now();
    for(size_t i = 0; i < w.sizes.size(); i++) {
        void*& slot = live[w.slots[i]];
        release(slot);
        slot = alloc(w.sizes[i]);
        // A store keeps the compiler from pairing up and removing the calls.
        static_cast<volatile uint8_t*>(slot)[0] = uint8_t(i);
    }
    auto end = std::chrono::steady_clock::now();
    for(void*& slot : live) release(slot);
    return double(w.sizes.size()) / std::chrono::duration<double>(end - start).count();
}

template <typename Alloc, typename Free>
double best_of_rounds(const Workload& w, Alloc alloc, Free release) {
    double best = 0;
    for(int round = 0; round < kRounds; round++) {
        double rate = pairs_per_second(w, alloc, release);
        if(rate > best) best = rate;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    size_t pairs = argc > 1 ? strtoull(argv[1], nullptr, 10) : 2000000;
    if(pairs == 0) {
        fprintf(stderr, "usage: heap_bench [pairs]   (pairs > 0)\n");
        return 2;
    }
    Workload w = make_workload(pairs);

    double system = best_of_rounds(w, yora_device_malloc, yora_device_free);
    double host = best_of_rounds(w, malloc, free);
    // The host allocator doing what the system heap does for every block.
    double host_zeroed = best_of_rounds(
        w, [](size_t size) { return calloc(1, size); },
        [](void* ptr) {
            if(ptr) memset(ptr, 0, malloc_usable_size(ptr));
            free(ptr);
        });

    char stats[128];
    memmgr_heap_format_stats(stats, sizeof stats);
    printf("mixed sizes 1..16384 bytes, %zu live blocks, %zu malloc/free pairs, best of %d\n", kSlots, pairs,
           kRounds);
    printf("system heap              %8.2f M pairs/s\n", system / 1e6);
    printf("host malloc              %8.2f M pairs/s\n", host / 1e6);
    printf("host calloc + zero free  %8.2f M pairs/s\n", host_zeroed / 1e6);
    printf("system / host malloc     %8.3f\n", system / host);
    printf("system / host zeroed     %8.3f\n", system / host_zeroed);
    printf("%s\n", stats);
    return 0;
}
