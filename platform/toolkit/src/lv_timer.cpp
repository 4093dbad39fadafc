// Timers on the millisecond tick, run by lv_timer_handler under the global
// lock, and the periodic entry the GUI's event loop calls.
#include "lv_internal.h"

void lv_timer_core_init(void) {
    lv_global.timers = nullptr;
}

void lv_timer_core_deinit(void) {
    while(lv_global.timers) lv_timer_delete(lv_global.timers);
}

// The timer goes in at the head of the list, which is how timer_exec notices that a callback
// created one. It is first due a full period from now and repeats without end until a repeat count
// is set.
lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data) {
    auto* t = (lv_timer_t*)lv_malloc(sizeof(lv_timer_t));
    t->period = period;
    t->timer_cb = timer_xcb;
    t->user_data = user_data;
    t->repeat_count = -1;
    t->auto_delete = 1;
    t->last_run = lv_tick_get();
    t->handler_round = lv_global.handler_round;  // not again in the call that made it
    t->next = lv_global.timers;
    lv_global.timers = t;
    return t;
}

// With no callback set, the timer still comes due and uses up its repeat count; lv_timer_set_cb
// gives it work.
lv_timer_t* lv_timer_create_basic(void) {
    return lv_timer_create(nullptr, 500, nullptr);
}

void lv_timer_delete(lv_timer_t* timer) {
    LV_ASSERT_NULL(timer);
    for(lv_timer_t** p = &lv_global.timers; *p; p = &(*p)->next) {
        if(*p == timer) {
            *p = timer->next;
            // Tells timer_exec that the timer whose callback is running is gone, so it does not
            // touch the freed memory afterwards.
            if(lv_global.timer_running == timer) lv_global.timer_deleted = true;
            lv_free(timer);
            return;
        }
    }
}

void lv_timer_pause(lv_timer_t* timer) {
    timer->paused = 1;
}

void lv_timer_resume(lv_timer_t* timer) {
    timer->paused = 0;
}

void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb) {
    timer->timer_cb = timer_cb;
}

void lv_timer_set_period(lv_timer_t* timer, uint32_t period) {
    timer->period = period;
}

// Sets last_run back by one tick more than the period, which makes the timer due at the next
// handler call unless it is paused or its count is used up. The subtraction may wrap, which
// unsigned arithmetic allows.
void lv_timer_ready(lv_timer_t* timer) {
    timer->last_run = lv_tick_get() - timer->period - 1;
}

// Negative repeats for ever and 0 stops the timer. The count is checked for auto_delete only
// straight after a run, so a 0 set outside the callback leaves the timer in the list.
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count) {
    timer->repeat_count = repeat_count;
}

void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete) {
    timer->auto_delete = auto_delete;
}

void lv_timer_reset(lv_timer_t* timer) {
    timer->last_run = lv_tick_get();
}

void* lv_timer_get_user_data(lv_timer_t* timer) {
    return timer->user_data;
}

bool lv_timer_get_paused(lv_timer_t* timer) {
    return timer->paused;
}

namespace {

bool timer_exists(const lv_timer_t* timer) {
    for(lv_timer_t* t = lv_global.timers; t; t = t->next)
        if(t == timer) return true;
    return false;
}

// Runs `t` if due; true when the list changed under the walk.
bool timer_exec(lv_timer_t* t) {
    if(t->paused || t->repeat_count == 0 || t->handler_round == lv_global.handler_round) return false;
    uint32_t elapsed = lv_tick_elaps(t->last_run);
    if(elapsed < t->period) return false;
    // Counted from the actual run, so missed periods are not made up: period 100, due at 1100 but
    // run at 1250, is next due at 1350.
    t->last_run = lv_tick_get();
    t->handler_round = lv_global.handler_round;
    // Lowered before the callback, which may therefore set a new count that holds.
    if(t->repeat_count > 0) t->repeat_count--;
    lv_global.timer_running = t;
    lv_global.timer_deleted = false;
    lv_timer_t* head = lv_global.timers;
    if(t->timer_cb) t->timer_cb(t);
    bool deleted = lv_global.timer_deleted;
    lv_global.timer_running = nullptr;
    if(!deleted && t->repeat_count == 0 && timer_exists(t)) {
        if(t->auto_delete) {
            lv_timer_delete(t);
            deleted = true;
        } else {
            t->paused = 1;
        }
    }
    return deleted || head != lv_global.timers;
}

}  // namespace

uint32_t lv_timer_handler(void) {
    lv_lock();
    if(++lv_global.handler_round == 0) lv_global.handler_round = 1;
    // Start the walk again whenever a callback created or deleted timers;
    // a timer runs at most once per call because its last_run moved on.
    bool again = true;
    // The round number stops a timer with period 0, due again at once, from running twice in this
    // call.
    while(again) {
        again = false;
        for(lv_timer_t* t = lv_global.timers; t; t = t->next) {
            if(timer_exec(t)) {
                again = true;
                break;
            }
        }
    }
    uint32_t next = LV_NO_TIMER_READY;
    for(lv_timer_t* t = lv_global.timers; t; t = t->next) {
        if(t->paused || t->repeat_count == 0) continue;
        uint32_t elapsed = lv_tick_elaps(t->last_run);
        // With period 100 and 30 elapsed, 70 remain; an overdue timer gives 0.
        uint32_t left = elapsed >= t->period ? 0 : t->period - elapsed;
        if(left < next) next = left;
    }
    lv_unlock();
    return next;
}

void lv_timer_periodic_handler(void) {
    uint32_t now = lv_tick_get();
    // The signed difference keeps the order right when the tick wraps: now 0xFFFFFFFB against a
    // next of 5 gives -10, still too early.
    if(lv_global.periodic_started && (int32_t)(now - lv_global.periodic_next) < 0) return;
    uint32_t wait = lv_timer_handler();
    // The cap means a timer created or made ready in the meantime waits a second at most before it
    // is noticed.
    if(wait > 1000) wait = 1000;
    lv_global.periodic_started = true;
    lv_global.periodic_next = now + wait;
}
