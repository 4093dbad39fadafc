// Event groups: 24 bits, waiters for any or all of a set, clear on exit. Sets and
// clears from an interrupt are handed to the timer task.
#include <algorithm>
#include <cstring>

#include "kernel_core.h"

using namespace kcore;

namespace {
constexpr uint32_t kGroupMagic = 0x45564754;   // "EVGT"
constexpr EventBits_t kUsableBits = 0x00FFFFFF;
constexpr EventBits_t kClearOnExitFlag = 0x01000000;   // kept in the waiter's wait bits

EventGroupCb* group_of(EventGroupHandle_t h) {
    EventGroupCb* e = reinterpret_cast<EventGroupCb*>(h);
    KERNEL_ASSERT(e && e->magic == kGroupMagic);
    return e;
}

bool satisfied(EventBits_t have, EventBits_t want, bool all) {
    return all ? (have & want) == want : (have & want) != 0;
}

EventBits_t set_bits(EventGroupCb* e, EventBits_t bits) {
    e->bits |= bits & kUsableBits;
    // Waiters in the order they began to wait; a woken one leaves the wait, the
    // others stay behind the last one looked at.
    EventBits_t to_clear = 0;
    uint64_t after = 0;
    for(;;) {
        Tcb* t = nullptr;
        for_each_task(w)
            if(w->state == TaskState::Blocked && w->wait == Wait::EventBits && w->wait_object == e &&
               w->wait_seq > after && (!t || w->wait_seq < t->wait_seq))
                t = w;
        if(!t) break;
        after = t->wait_seq;
        EventBits_t want = t->event_wait_bits & kUsableBits;
        if(!satisfied(e->bits, want, t->event_wait_all)) continue;
        if(t->event_wait_bits & kClearOnExitFlag) to_clear |= want;
        t->event_result = e->bits;
        make_ready(t, true);
    }
    e->bits &= ~to_clear;
    return e->bits;
}

void set_bits_deferred(void* group, uint32_t bits) { xEventGroupSetBits(static_cast<EventGroupHandle_t>(group), bits); }
void clear_bits_deferred(void* group, uint32_t bits) {
    xEventGroupClearBits(static_cast<EventGroupHandle_t>(group), bits);
}
}  // namespace

extern "C" {

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* group_block) {
    static_assert(sizeof(EventGroupCb) <= sizeof(StaticEventGroup_t), "event group block too small");
    KERNEL_ASSERT(group_block);
    memset(group_block, 0, sizeof *group_block);
    EventGroupCb* e = reinterpret_cast<EventGroupCb*>(group_block);
    e->magic = kGroupMagic;
    return reinterpret_cast<EventGroupHandle_t>(e);
}

void vEventGroupDelete(EventGroupHandle_t group) {
    KernelLock lock;
    EventGroupCb* e = group_of(group);
    // Waiters learn of the deletion as a wake-up with the bits left at that moment.
    for_each_task(t)
        if(t->state == TaskState::Blocked && t->wait == Wait::EventBits && t->wait_object == e) {
            t->event_result = e->bits;
            make_ready(t, true);
        }
    e->magic = 0;
    preempt_if_needed();
}

EventBits_t xEventGroupWaitBits(EventGroupHandle_t group, EventBits_t bits_to_wait_for, BaseType_t clear_on_exit,
                                BaseType_t wait_for_all_bits, TickType_t ticks_to_wait) {
    EventGroupCb* e = group_of(group);
    KERNEL_ASSERT(bits_to_wait_for != 0 && (bits_to_wait_for & ~kUsableBits) == 0);
    KernelCall call;
    bool all = wait_for_all_bits != pdFALSE;
    if(satisfied(e->bits, bits_to_wait_for, all)) {
        EventBits_t result = e->bits;
        if(clear_on_exit) e->bits &= ~bits_to_wait_for;
        return result;
    }
    if(ticks_to_wait == 0) return e->bits;
    Tcb* t = k.current;
    t->event_wait_bits = bits_to_wait_for | (clear_on_exit ? kClearOnExitFlag : 0);
    t->event_wait_all = all;
    if(block_current(Wait::EventBits, e, ticks_to_wait)) return t->event_result;
    // Timed out: report the bits as they are now; if they happen to satisfy the wait, it counts.
    EventBits_t result = e->bits;
    if(satisfied(result, bits_to_wait_for, all) && clear_on_exit) e->bits &= ~bits_to_wait_for;
    return result;
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t group, EventBits_t bits) {
    EventGroupCb* e = group_of(group);
    KernelCall call;
    EventBits_t r = set_bits(e, bits);
    preempt_if_needed();
    return r;
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t group, EventBits_t bits) {
    KernelLock lock;
    EventGroupCb* e = group_of(group);
    EventBits_t before = e->bits;
    e->bits &= ~(bits & kUsableBits);
    return before;
}

BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t group, EventBits_t bits, BaseType_t* higher_priority_task_woken) {
    group_of(group);
    return xTimerPendFunctionCallFromISR(set_bits_deferred, group, bits, higher_priority_task_woken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t group, EventBits_t bits) {
    group_of(group);
    return xTimerPendFunctionCallFromISR(clear_bits_deferred, group, bits, nullptr);
}

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t group) { return group_of(group)->bits; }

}  // extern "C"
