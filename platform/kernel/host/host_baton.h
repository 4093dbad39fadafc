// Host wake-ups for the simulated CPU, straight on futexes: a baton each task
// thread sleeps on until the CPU is handed to it, and a doorbell that outside
// threads ring to wake a CPU that idles on the wall clock.
#pragma once
#include <atomic>
#include <cstdint>

namespace simk {

// One sleeper (the owning thread), any number of posters. A post before the wait
// is kept, so a hand-over can never be missed; a post to a thread that is awake
// costs no system call.
class Baton {
public:
    void post();
    void wait();

private:
    enum : uint32_t { Empty = 0, Posted = 1, Sleeping = 2 };
    std::atomic<uint32_t> word_{Empty};
};

// A counter that outside threads bump; the CPU reads it, checks for work, then
// sleeps only while it is unchanged, so no ring between the check and the sleep
// is lost.
class Doorbell {
public:
    uint32_t seen() const { return count_.load(std::memory_order_acquire); }
    void ring();
    // Sleeps while the count is still `seen`, at most `timeout_ns` of wall time.
    void wait(uint32_t seen, int64_t timeout_ns);

private:
    std::atomic<uint32_t> count_{0};
};

}  // namespace simk
