/*
 * Queues requests under a mutex, with an atomic flag mirroring whether any are waiting.
 */
#include "outside_inbox.h"

namespace simk {

void OutsideInbox::post(const OutsideRequest& r) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(r);
        pending_.store(true, std::memory_order_release);
    }
    // Rung after the flag is set, so a woken waiter can see has_work() true.
    bell_.ring();
}

void OutsideInbox::take(std::vector<OutsideRequest>* out) {
    // Emptied first, so the swap leaves items_ empty.
    out->clear();
    std::lock_guard<std::mutex> lock(mutex_);
    out->swap(items_);
    pending_.store(false, std::memory_order_relaxed);
}

void OutsideInbox::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
    pending_.store(false, std::memory_order_relaxed);
}

}  // namespace simk
