/*
 * Blocks and wakes host threads with the Linux futex call on the atomic word itself. A baton's
 * wait marks the word Sleeping before it sleeps; post swaps in Posted and makes the wake call only
 * if it finds that mark. The doorbell has no such mark, so each ring makes the call.
 */
#include "host_baton.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace simk {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word must be a plain 32-bit word");

uint32_t* futex_word(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }

void futex_wait(std::atomic<uint32_t>& a, uint32_t expected, const timespec* timeout) {
    // Spurious returns (EINTR, EAGAIN, the timeout) are fine: every caller re-checks.
    syscall(SYS_futex, futex_word(a), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void futex_wake(std::atomic<uint32_t>& a, int how_many) {
    syscall(SYS_futex, futex_word(a), FUTEX_WAKE_PRIVATE, how_many, nullptr, nullptr, 0);
}

}  // namespace

void Baton::post() {
    if(word_.exchange(Posted, std::memory_order_release) == Sleeping) futex_wake(word_, 1);
}

void Baton::wait() {
    for(;;) {
        uint32_t v = word_.load(std::memory_order_acquire);
        if(v == Posted) {
            if(word_.compare_exchange_weak(v, Empty, std::memory_order_acquire)) return;
            continue;
        }
        // If a post lands after this mark but before the sleep, the word is no longer Sleeping, so
        // the futex call returns at once and the loop collects the post.
        if(v == Empty && !word_.compare_exchange_weak(v, Sleeping, std::memory_order_acquire)) continue;
        futex_wait(word_, Sleeping, nullptr);
    }
}

void Doorbell::ring() {
    count_.fetch_add(1, std::memory_order_release);
    futex_wake(count_, 1);
}

void Doorbell::wait(uint32_t seen, int64_t timeout_ns) {
    if(timeout_ns <= 0) return;
    timespec ts;
    ts.tv_sec = time_t(timeout_ns / 1000000000);
    ts.tv_nsec = long(timeout_ns % 1000000000);
    futex_wait(count_, seen, &ts);
}

}  // namespace simk
