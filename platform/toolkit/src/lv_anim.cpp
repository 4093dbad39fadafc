// Animations, stepped by one toolkit timer on the refresh period.
#include "lv_internal.h"

namespace {

// Running animations form one linked list that a single toolkit timer walks. lv_anim_start copies
// the caller's settings into a heap node, and each timer round adds the elapsed time, turns it
// into a value through the path callback and hands that to exec_cb when it changed. A negative
// act_time is a delay still running. Callbacks may add or remove animations during the walk, so
// list_changed records it and the walk then stops trusting its saved pointers. The timer is paused
// while the list is empty.
lv_anim_t* anims;
lv_timer_t* anim_timer;
bool list_changed;

// Cubic Bezier through (0,0), (x1,y1), (x2,y2), (1,1), on 0..1024: y at x = t.
int32_t bezier3(int32_t t, int32_t u0, int32_t u1, int32_t u2, int32_t u3) {
    // With t up to 1024 the cubed terms times a control value reach 2^40, hence the 64-bit
    // arithmetic. Halfway (t = 512) with controls 0, 50, 100, 1024 the result is (3*50 + 3*100 +
    // 1024) / 8 = 184.
    int64_t t_rem = LV_ANIM_RESOLUTION - t;
    int64_t t_rem2 = t_rem * t_rem;
    int64_t t_rem3 = t_rem2 * t_rem;
    int64_t t2 = (int64_t)t * t;
    int64_t t3 = t2 * t;
    int64_t v = t_rem3 * u0 + 3 * t_rem2 * t * u1 + 3 * t_rem * t2 * u2 + t3 * u3;
    return (int32_t)(v / ((int64_t)LV_ANIM_RESOLUTION * LV_ANIM_RESOLUTION * LV_ANIM_RESOLUTION));
}

int32_t progress(const lv_anim_t* a) {
    // A zero duration counts as finished, which also keeps the division below from dividing by
    // zero.
    if(a->duration <= 0) return LV_ANIM_RESOLUTION;
    int64_t t = (int64_t)a->act_time * LV_ANIM_RESOLUTION / a->duration;
    return (int32_t)(t < 0 ? 0 : t > LV_ANIM_RESOLUTION ? LV_ANIM_RESOLUTION : t);
}

int32_t between(const lv_anim_t* a, int32_t step) {
    int64_t v = (int64_t)step * (a->end_value - a->start_value);
    // Divides by the 1024 steps: step 512 from 0 to 100 gives 50. The shift rounds down, so on a
    // falling range step 1 from 100 to 0 already gives 99.
    v >>= 10;
    return (int32_t)(v + a->start_value);
}

void remove_anim(lv_anim_t* a) {
    for(lv_anim_t** p = &anims; *p; p = &(*p)->next) {
        if(*p == a) {
            *p = a->next;
            // Set before deleted_cb runs, and the node is freed only after it, so the callback can
            // still read the animation.
            list_changed = true;
            if(a->deleted_cb) a->deleted_cb(a);
            lv_free(a);
            return;
        }
    }
}

void anim_ready(lv_anim_t* a) {
    bool again = false;
    // End of the forward run: values and durations trade places and the same node runs backwards.
    // With duration 300 and playback_duration 200, the way back lasts 200 while 300 is kept in
    // playback_duration.
    if(a->playback_duration && !a->playback_now) {
        // Back again after the playback delay.
        a->playback_now = 1;
        a->act_time = -(int32_t)a->playback_delay;
        int32_t s = a->start_value;
        a->start_value = a->end_value;
        a->end_value = s;
        int32_t d = a->duration;
        a->duration = (int32_t)a->playback_duration;
        a->playback_duration = (uint32_t)d;
        return;
    }
    // End of the way back: the second swap restores the original direction and durations, so a
    // repeat starts forwards again.
    if(a->playback_now) {
        a->playback_now = 0;
        int32_t s = a->start_value;
        a->start_value = a->end_value;
        a->end_value = s;
        int32_t d = a->duration;
        a->duration = (int32_t)a->playback_duration;
        a->playback_duration = (uint32_t)d;
    }
    // The count includes the run just finished: 3 gives three runs in all, while 1 or 0 ends here.
    if(a->repeat_cnt == LV_ANIM_REPEAT_INFINITE || a->repeat_cnt > 1) {
        if(a->repeat_cnt != LV_ANIM_REPEAT_INFINITE) a->repeat_cnt--;
        a->act_time = -(int32_t)a->repeat_delay;
        again = true;
    }
    if(!again) {
        // The callbacks get a stack copy, as the node is already unlinked and is freed after them.
        lv_anim_t copy = *a;
        // Taken out of the list first so the callback may start it again.
        for(lv_anim_t** p = &anims; *p; p = &(*p)->next)
            if(*p == a) {
                *p = a->next;
                break;
            }
        list_changed = true;
        if(copy.completed_cb) copy.completed_cb(&copy);
        if(copy.deleted_cb) copy.deleted_cb(&copy);
        lv_free(a);
    }
}

void anim_timer_cb(lv_timer_t*) {
    uint32_t now = lv_tick_get();
    for(lv_anim_t* a = anims; a;) {
        list_changed = false;
        // Unsigned subtraction keeps the elapsed time right when the tick wraps around.
        uint32_t elapsed = now - a->last_timer_run;
        a->last_timer_run = now;
        int32_t before = a->act_time;
        a->act_time += (int32_t)elapsed;
        // Only a delayed animation crosses from negative to non-negative time here;
        // start_cb_called keeps a later repeat delay from reporting a second start.
        if(before < 0 && a->act_time >= 0 && !a->start_cb_called) {
            a->start_cb_called = 1;
            if(a->start_cb) a->start_cb(a);
            if(list_changed) {
                // The callback may have freed this node, so the walk restarts at the head. Nodes
                // already stepped in this round now see an elapsed time of 0 and do not advance
                // twice.
                a = anims;
                continue;
            }
        }
        lv_anim_t* next = a->next;
        if(a->act_time >= 0) {
            if(a->act_time > a->duration) a->act_time = a->duration;
            int32_t v = a->path_cb ? a->path_cb(a) : lv_anim_path_linear(a);
            if(v != a->current_value) {
                a->current_value = v;
                if(a->exec_cb) a->exec_cb(a->var, v);
            }
            // list_changed is tested first because exec_cb may have deleted this node. If the node
            // survived at its end time, it is completed in the next round instead.
            if(!list_changed && a->act_time >= a->duration) anim_ready(a);
        }
        a = list_changed ? nullptr : next;
        if(list_changed) {
            // Something was added or removed: finish this round with the
            // ones not yet stepped (their last_timer_run says so).
            for(lv_anim_t* b = anims; b; b = b->next)
                if(b->last_timer_run != now) {
                    a = b;
                    break;
                }
        }
    }
    if(!anims) lv_timer_pause(anim_timer);
}

}  // namespace

void lv_anim_core_init(void) {
    anims = nullptr;
    anim_timer = lv_timer_create(anim_timer_cb, LV_DEF_REFR_PERIOD, nullptr);
    lv_timer_pause(anim_timer);
}

void lv_anim_core_deinit(void) {
    lv_anim_delete_all();
    // lv_anim_start tests this pointer before it touches the timer.
    anim_timer = nullptr;  // the timer list goes with lv_deinit
}

void lv_anim_init(lv_anim_t* a) {
    memset(a, 0, sizeof(*a));
    a->duration = 500;
    a->end_value = 100;
    a->repeat_cnt = 1;
    a->path_cb = lv_anim_path_linear;
    a->early_apply = 1;
}
void lv_anim_set_var(lv_anim_t* a, void* var) {
    a->var = var;
}
void lv_anim_set_exec_cb(lv_anim_t* a, lv_anim_exec_xcb_t exec_cb) {
    a->exec_cb = exec_cb;
}
void lv_anim_set_duration(lv_anim_t* a, uint32_t duration) {
    a->duration = (int32_t)duration;
}
void lv_anim_set_delay(lv_anim_t* a, uint32_t delay) {
    // The delay is stored as negative time: 200 starts at -200 and the value begins to move at 0.
    a->act_time = -(int32_t)delay;
}
void lv_anim_set_values(lv_anim_t* a, int32_t start, int32_t end) {
    a->start_value = start;
    // A marker outside ordinary values, so that the first computed value counts as a change.
    a->current_value = INT32_MIN;
    a->end_value = end;
}
void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t path_cb) {
    a->path_cb = path_cb;
}
void lv_anim_set_start_cb(lv_anim_t* a, lv_anim_start_cb_t start_cb) {
    a->start_cb = start_cb;
}
void lv_anim_set_completed_cb(lv_anim_t* a, lv_anim_completed_cb_t completed_cb) {
    a->completed_cb = completed_cb;
}
void lv_anim_set_deleted_cb(lv_anim_t* a, lv_anim_deleted_cb_t deleted_cb) {
    a->deleted_cb = deleted_cb;
}
void lv_anim_set_playback_duration(lv_anim_t* a, uint32_t duration) {
    a->playback_duration = duration;
}
void lv_anim_set_playback_delay(lv_anim_t* a, uint32_t delay) {
    a->playback_delay = delay;
}
void lv_anim_set_repeat_count(lv_anim_t* a, uint32_t cnt) {
    a->repeat_cnt = cnt;
}
void lv_anim_set_repeat_delay(lv_anim_t* a, uint32_t delay) {
    a->repeat_delay = delay;
}
void lv_anim_set_early_apply(lv_anim_t* a, bool en) {
    a->early_apply = en;
}
void lv_anim_set_user_data(lv_anim_t* a, void* user_data) {
    a->user_data = user_data;
}
void* lv_anim_get_user_data(const lv_anim_t* a) {
    return a->user_data;
}

lv_anim_t* lv_anim_start(const lv_anim_t* a) {
    // One variable and setter pair has one animation at a time, so a new start replaces the
    // running one.
    if(a->exec_cb) lv_anim_delete(a->var, a->exec_cb);
    auto* run = (lv_anim_t*)lv_malloc(sizeof(lv_anim_t));
    *run = *a;
    run->last_timer_run = lv_tick_get();
    run->current_value = INT32_MIN;
    // Without a delay the start callback is called below; with one, the timer calls it when the
    // delay ends.
    run->start_cb_called = run->act_time >= 0;
    if(run->early_apply && run->exec_cb) {
        // Remembering the applied value spares a second exec_cb call if the first step yields the
        // same number.
        run->current_value = run->start_value;
        run->exec_cb(run->var, run->start_value);
    }
    if(run->act_time >= 0 && run->start_cb) run->start_cb(run);
    lv_anim_t** p = &anims;
    while(*p) p = &(*p)->next;
    *p = run;
    list_changed = true;
    if(anim_timer) {
        lv_timer_resume(anim_timer);
        // For the only animation in the list, the first step comes a full period from now.
        if(lv_timer_get_paused(anim_timer) == false && anims == run) lv_timer_reset(anim_timer);
    }
    return run;
}

// A null var or a null exec_cb matches everything; both null removes every animation.
bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb) {
    bool any = false;
    for(lv_anim_t* a = anims; a;) {
        lv_anim_t* next = a->next;
        if((a->var == var || var == nullptr) && (exec_cb == nullptr || a->exec_cb == exec_cb)) {
            remove_anim(a);
            any = true;
        }
        a = next;
    }
    return any;
}

// Reads the head afresh each time, so changes made by a deleted_cb do no harm to the loop.
void lv_anim_delete_all(void) {
    while(anims) remove_anim(anims);
}

void lv_anim_delete_all_of(void* var) {
    // Null is refused here because lv_anim_delete would take it as a match for all variables.
    if(var) lv_anim_delete(var, nullptr);
}

// Unlike in lv_anim_delete, a null var matches only animations whose var is null.
lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb) {
    for(lv_anim_t* a = anims; a; a = a->next)
        if(a->var == var && (exec_cb == nullptr || a->exec_cb == exec_cb)) return a;
    return nullptr;
}

lv_timer_t* lv_anim_get_timer(void) {
    return anim_timer;
}

uint32_t lv_anim_count_running(void) {
    uint32_t n = 0;
    for(lv_anim_t* a = anims; a; a = a->next) n++;
    return n;
}

uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end) {
    uint32_t d = (uint32_t)(end > start ? end - start : start - end);
    // 100 units at a speed of 50 per second take 2000 ms. Speed 0 and very short distances give 1,
    // never 0.
    uint32_t t = speed ? (uint32_t)((uint64_t)d * 1000 / speed) : 0;
    return t ? t : 1;
}

int32_t lv_anim_path_linear(const lv_anim_t* a) {
    return between(a, progress(a));
}
int32_t lv_anim_path_ease_in(const lv_anim_t* a) {
    return between(a, bezier3(progress(a), 0, 50, 100, 1024));
}
int32_t lv_anim_path_ease_out(const lv_anim_t* a) {
    // Most of the way is covered early: at half time the curve stands at 821 of 1024, so 0 to 100
    // shows 80.
    return between(a, bezier3(progress(a), 0, 900, 950, 1024));
}
int32_t lv_anim_path_ease_in_out(const lv_anim_t* a) {
    return between(a, bezier3(progress(a), 0, 50, 952, 1024));
}
int32_t lv_anim_path_step(const lv_anim_t* a) {
    // Holds the start value for the whole duration, then jumps to the end value.
    return progress(a) >= LV_ANIM_RESOLUTION ? a->end_value : a->start_value;
}
