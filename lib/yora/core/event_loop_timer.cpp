/*
 * Start, restart, stop and free only record a request on the timer, queue it and raise the loop's
 * timer flag. The loop applies the queue later, moving timers in and out of a second list sorted
 * by time left. It sleeps for at most the time left on the head of that list and fires one due
 * timer per call. Between these steps a timer is in the queue exactly while it has a request
 * pending, and in the sorted list exactly while it is active.
 */
#include "event_loop_timer.h"

#include <stdlib.h>

#include "check.h"
#include "event_loop_i.h"

namespace {

uint32_t remaining_time(const YoraEventLoopTimer* timer, uint32_t now) {
    // Unsigned difference: correct across the tick counter's wrap.
    uint32_t elapsed = now - timer->start_time;
    // With start 0xFFFFFFF0, now 0x10 and interval 100, elapsed is 32 and 68 remain. An overdue
    // timer gives 0, where a bare subtraction would wrap to a huge wait.
    return elapsed < timer->interval ? timer->interval - elapsed : 0;
}

// --- timer list: soonest first ------------------------------------------------

void list_remove(YoraEventLoop* loop, YoraEventLoopTimer* timer) {
    YoraEventLoopCriticalSection critical;
    loop->timer_list.remove(timer);
}

// Walks from the back, so timers due at the same time keep their start order.
void list_insert(YoraEventLoop* loop, YoraEventLoopTimer* timer) {
    // One tick reading serves every comparison; a fresh one per timer would compare times left at
    // different moments.
    const uint32_t now = yora_get_tick();
    const uint32_t remaining = remaining_time(timer, now);
    YoraEventLoopCriticalSection critical;
    // With 5, 20 and 20 ticks left in the list, a timer with 10 left passes both 20s and lands
    // after the 5.
    YoraEventLoopTimer* after = loop->timer_list.tail;
    while(after && remaining_time(after, now) > remaining) after = after->list_prev;
    loop->timer_list.insert_after(after, timer);
}

// The newest request replaces one not yet applied; nothing follows a Free.
void request(YoraEventLoopTimer* timer, YoraEventLoopTimerRequest what) {
    yora_check(timer);
    YoraEventLoop* loop = timer->owner;
    yora_event_loop_check_owner(loop);
    // A timer is queued at most once, so a pending entry is unlinked and the timer rejoins at the
    // tail.
    if(timer->request != YoraEventLoopTimerRequestNone) {
        yora_check(timer->request != YoraEventLoopTimerRequestFree);
        loop->timer_queue.remove(timer);
    }
    timer->request = what;
    loop->timer_queue.append(timer);
    yora_event_loop_raise(loop, YoraEventLoopFlagTimer);
}

}  // namespace

// --- the loop's side --------------------------------------------------------------

void yora_event_loop_process_timer_queue(YoraEventLoop* loop) {
    while(YoraEventLoopTimer* timer = loop->timer_queue.head) {
        loop->timer_queue.remove(timer);
        // Unlinked before its times change, since the list is ordered by them, and before a Free
        // releases the memory.
        if(timer->active) list_remove(loop, timer);
        switch(timer->request) {
        case YoraEventLoopTimerRequestStart:
            timer->active = true;
            timer->interval = timer->next_interval;
            timer->start_time = yora_get_tick();
            timer->request = YoraEventLoopTimerRequestNone;
            list_insert(loop, timer);
            break;
        case YoraEventLoopTimerRequestStop:
            timer->active = false;
            timer->request = YoraEventLoopTimerRequestNone;
            break;
        case YoraEventLoopTimerRequestFree:
            free(timer);
            break;
        default:
            yora_crash("Fatal Error");
        }
    }
}

uint32_t yora_event_loop_get_timer_wait_time(YoraEventLoop* loop, uint32_t now) {
    // The soonest timer is at the head, so no other needs looking at.
    YoraEventLoopTimer* first = loop->timer_list.head;
    return first ? remaining_time(first, now) : YoraWaitForever;
}

bool yora_event_loop_process_expired_timers(YoraEventLoop* loop) {
    YoraEventLoopTimer* timer = loop->timer_list.head;
    if(!timer || remaining_time(timer, yora_get_tick()) > 0) return false;
    // A due timer with a request waiting was stopped, freed or restarted
    // after it fell due: the request wins over the stale expiry.
    if(timer->request != YoraEventLoopTimerRequestNone) {
        yora_event_loop_process_timer_queue(loop);
        // The queue may have freed or moved the old head, so it is read again.
        timer = loop->timer_list.head;
        if(!timer || remaining_time(timer, yora_get_tick()) > 0) return false;
    }

    list_remove(loop, timer);
    if(timer->periodic) {
        // Skip the periods that were missed instead of firing for each.
        if(timer->interval) {
            // With interval 100, start 1000 and now 1350, the start moves to 1300 and the next
            // expiry is 1400, still in phase. An interval of 0 skips this division.
            uint32_t elapsed = yora_get_tick() - timer->start_time;
            timer->start_time += elapsed / timer->interval * timer->interval;
        }
        list_insert(loop, timer);
    } else {
        timer->active = false;
    }
    // Called last, with list and state settled: the callback may restart or free its own timer, as
    // that only queues a request.
    timer->callback(timer->context);
    return true;
}

// --- public interface ----------------------------------------------------------------

YoraEventLoopTimer* yora_event_loop_timer_alloc(YoraEventLoop* loop, YoraEventLoopTimerCallback callback,
                                                YoraEventLoopTimerType type, void* context) {
    yora_event_loop_check_owner(loop);
    yora_check(callback);
    yora_check(type == YoraEventLoopTimerTypeOnce || type == YoraEventLoopTimerTypePeriodic);
    auto* timer = static_cast<YoraEventLoopTimer*>(calloc(1, sizeof(YoraEventLoopTimer)));
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == YoraEventLoopTimerTypePeriodic;
    return timer;
}

void yora_event_loop_timer_start(YoraEventLoopTimer* timer, uint32_t interval) {
    yora_check(timer);
    // Kept apart from the interval in force, which a running timer's place in the list still
    // depends on.
    timer->next_interval = interval;
    request(timer, YoraEventLoopTimerRequestStart);
}

void yora_event_loop_timer_restart(YoraEventLoopTimer* timer) {
    yora_check(timer);
    // A start the loop has not applied yet holds the interval asked for last.
    if(timer->request != YoraEventLoopTimerRequestStart) timer->next_interval = timer->interval;
    request(timer, YoraEventLoopTimerRequestStart);
}

void yora_event_loop_timer_stop(YoraEventLoopTimer* timer) {
    request(timer, YoraEventLoopTimerRequestStop);
}

void yora_event_loop_timer_free(YoraEventLoopTimer* timer) {
    request(timer, YoraEventLoopTimerRequestFree);
}

uint32_t yora_event_loop_timer_get_remaining_time(const YoraEventLoopTimer* timer) {
    yora_check(timer);
    return remaining_time(timer, yora_get_tick());
}

uint32_t yora_event_loop_timer_get_interval(const YoraEventLoopTimer* timer) {
    yora_check(timer);
    return timer->interval;
}

bool yora_event_loop_timer_is_running(const YoraEventLoopTimer* timer) {
    yora_check(timer);
    // Tells what the loop has applied: still false just after a first start.
    return timer->active;
}
