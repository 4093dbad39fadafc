/*
 * Two maps are kept in step: one holds the events sorted by due time and order number, the other
 * finds an event's key from its id, so cancel needs no search. Each change to one must be made to
 * the other.
 */
#include "sim_event_queue.h"

SimEventId SimEventQueue::reserve_id() {
    SimEventId id;
    do id = next_id_.fetch_add(1, std::memory_order_relaxed);
    while(id == 0);   // 0 is never an id, also after the counter wraps
    return id;
}

SimEventId SimEventQueue::schedule(SimTimeNs at_ns, SimEventFn fn, void* context) {
    SimEventId id = reserve_id();
    schedule_reserved(id, at_ns, fn, context);
    return id;
}

void SimEventQueue::schedule_reserved(SimEventId id, SimTimeNs at_ns, SimEventFn fn, void* context) {
    // Two events due at 500 get keys (500, 0) and (500, 1), so the first scheduled pops first.
    Key key{at_ns, order_++};
    by_time_.emplace(key, Event{fn, context, id});
    by_id_.emplace(id, key);
}

void SimEventQueue::cancel(SimEventId id) {
    auto it = by_id_.find(id);
    if(it == by_id_.end()) return;
    by_time_.erase(it->second);
    by_id_.erase(it);
}

SimTimeNs SimEventQueue::next_time() const {
    return by_time_.empty() ? kNever : by_time_.begin()->first.first;
}

bool SimEventQueue::pop_due(SimTimeNs now, SimEventFn* fn, void** context) {
    if(by_time_.empty() || by_time_.begin()->first.first > now) return false;
    auto it = by_time_.begin();
    *fn = it->second.fn;
    *context = it->second.context;
    // A later cancel with this id then finds nothing and does nothing.
    by_id_.erase(it->second.id);
    by_time_.erase(it);
    return true;
}

void SimEventQueue::clear() {
    by_time_.clear();
    by_id_.clear();
}
