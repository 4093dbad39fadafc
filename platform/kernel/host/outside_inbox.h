// Requests to the simulated CPU from host threads that are not part of it (a pty
// reader feeding a UART model, a test's outside peer). They queue here and the CPU
// carries them out at its next observation point, so kernel and model state keep
// a single owner; the doorbell wakes a CPU idling on the wall clock.
#pragma once
#include <atomic>
#include <mutex>
#include <vector>

#include "host_baton.h"
#include "sim_device.h"
#include "sim_kernel.h"

namespace simk {

struct OutsideRequest {
    enum class Kind : uint8_t { Schedule, Cancel, Raise, Clear, Attach, End };
    Kind kind;
    // Real time: the device moment the request was posted (wall clock). An outside
    // input cannot reach the device before it happened, however far device time lags.
    SimTimeNs not_before = 0;
    SimTimeNs at = 0;
    SimEventFn fn = nullptr;
    void* context = nullptr;
    SimEventId id = 0;
    uint32_t irq = 0;
    const char* name = nullptr;
    SimIrqHandler handler = nullptr;
    SimKernelEnd reason = SimKernelEndNone;
    char message[160] = {};
};

class OutsideInbox {
public:
    void post(const OutsideRequest& r);            // any thread
    bool has_work() const { return pending_.load(std::memory_order_acquire); }
    void take(std::vector<OutsideRequest>* out);   // the CPU: everything posted so far, in order
    void clear();
    Doorbell& doorbell() { return bell_; }

private:
    std::mutex mutex_;
    std::vector<OutsideRequest> items_;
    std::atomic<bool> pending_{false};
    Doorbell bell_;
};

}  // namespace simk
