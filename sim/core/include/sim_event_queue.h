// The device clock's pending model events, ordered by due time and, at equal
// times, by the order they were scheduled. Plain data: who runs them and when
// time moves is the simulated CPU's business.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <utility>

#include "sim_device.h"

class SimEventQueue {
public:
    static constexpr SimTimeNs kNever = ~SimTimeNs{0};

    SimEventId schedule(SimTimeNs at_ns, SimEventFn fn, void* context);
    // For a caller on another thread: take an id now (thread-safe), schedule the
    // event under it later on the queue's own thread.
    SimEventId reserve_id();
    void schedule_reserved(SimEventId id, SimTimeNs at_ns, SimEventFn fn, void* context);
    void cancel(SimEventId id);
    SimTimeNs next_time() const;   // kNever when empty
    bool empty() const { return by_time_.empty(); }
    // Removes and returns the earliest event due at or before `now`; false when none is.
    bool pop_due(SimTimeNs now, SimEventFn* fn, void** context);
    void clear();

private:
    struct Event {
        SimEventFn fn;
        void* context;
        SimEventId id;
    };
    using Key = std::pair<SimTimeNs, uint64_t>;
    std::map<Key, Event> by_time_;
    std::map<SimEventId, Key> by_id_;
    uint64_t order_ = 0;
    std::atomic<SimEventId> next_id_{1};
};
