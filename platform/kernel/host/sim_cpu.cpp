// The one simulated CPU: host threads that pass a baton, the device clock,
// interrupt delivery and the end of a run.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kernel_internal.h"

namespace simk {

State g;

namespace {

thread_local HostThread* t_self = nullptr;

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kHostStackMin = 1024 * 1024;
constexpr size_t kHostStackScale = 32;
#else
constexpr size_t kHostStackMin = 256 * 1024;
constexpr size_t kHostStackScale = 16;
#endif
constexpr uint8_t kStackPaint = 0xA5;

int64_t wall_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

timespec wall_deadline(int64_t at_ns) {
    timespec ts;
    ts.tv_sec = at_ns / 1000000000;
    ts.tv_nsec = at_ns % 1000000000;
    return ts;
}

bool deliverable_pending() {
    if(g.tick_pending) return true;
    for(const IrqLine& l : g.irqs)
        if(l.pending && l.handler) return true;
    return false;
}

void run_due_events() {
    SimEventFn fn;
    void* ctx;
    bool outer = !g.in_device_event;
    g.in_device_event = true;
    while(g.events.pop_due(g.now, &fn, &ctx)) fn(ctx);
    if(outer) g.in_device_event = false;
}

// The next moment something outside the CPU happens: a tick or a model event.
SimTimeNs next_deadline() {
    SimTimeNs next = g.events.next_time();
    if(g.started) next = std::min(next, g.next_tick_ns);
    return next;
}

void check_end() {
    if(g.end != SimKernelEndNone && t_self) die_here();
}

// Moves device time forward to `target`, letting ticks and model events fall due in
// order and taking interrupts between them. The calling task may be switched out on
// the way; on return device time is at least `target`.
void advance_to(SimTimeNs target) {
    for(;;) {
        check_end();
        SimTimeNs next = std::min(target, next_deadline());
        if(g.config.time_limit_ns && next > g.config.time_limit_ns) {
            g.now = std::max(g.now, g.config.time_limit_ns);
            sim_kernel_end(SimKernelEndTimeLimit, "device time limit reached");
            return;
        }
        if(next > g.now) g.now = next;
        if(g.started && g.next_tick_ns <= g.now) {
            g.tick_pending = true;
            g.next_tick_ns += kTickNs;
        }
        run_due_events();
        take_interrupts();
        if(g.now >= target) return;
    }
}

void paint(uint8_t* p, size_t n) { memset(p, kStackPaint, n); }

__attribute__((no_sanitize_address)) size_t unused_from_bottom(const uint8_t* p, size_t n) {
    size_t i = 0;
    while(i < n && p[i] == kStackPaint) i++;
    return i;
}

void* thread_main(void* arg) {
    HostThread* h = static_cast<HostThread*>(arg);
    t_self = h;
    h->entry_frame = static_cast<uint8_t*>(__builtin_frame_address(0));
    pthread_mutex_lock(&g.baton);
    while(!h->run && !h->dying) pthread_cond_wait(&h->cv, &g.baton);
    if(!h->dying && setjmp(h->exit_jump) == 0) {
        take_interrupts();
        h->code(h->arg);
        // A task function must never return; on the target this ends in the kernel's error trap.
        assert_fail(__FILE__, __LINE__);
    }
    pthread_mutex_unlock(&g.baton);
    return nullptr;
}

void join_thread(HostThread* h) {
    if(h->spawned) pthread_join(h->thread, nullptr);
    pthread_cond_destroy(&h->cv);
    if(h->map) munmap(h->map, h->map_bytes);
    delete h;
}

}  // namespace

bool on_cpu() { return t_self != nullptr || !g.started; }
bool in_isr() { return g.exception != 0; }
bool masked() { return g.primask || g.basepri != 0; }

void die_here() {
    HostThread* h = t_self;
    h->dying = true;
    std::longjmp(h->exit_jump, 1);
}

void assert_fail(const char* file, int line) { vAssertCalled(file, line); }

void trace(const char* what, const char* name) {
    if(!g.config.trace) return;
    char line[128];
    snprintf(line, sizeof line, "%llu %lu %s %s", (unsigned long long)g.now, (unsigned long)g.tick, what, name);
    g.config.trace(g.config.trace_context, line);
}

void take_interrupts() {
    check_end();
    if(in_isr()) return;
    while(!masked() && deliverable_pending()) {
        uint32_t exception;
        SimIrqHandler handler;
        if(g.tick_pending) {
            g.tick_pending = false;
            exception = kExceptionSysTick;
            handler = SysTick_Handler;
        } else {
            uint32_t irq = 0;
            while(!(g.irqs[irq].pending && g.irqs[irq].handler)) irq++;
            g.irqs[irq].pending = false;
            exception = kExceptionIrqBase + irq;
            handler = g.irqs[irq].handler;
            trace("irq", g.irqs[irq].name ? g.irqs[irq].name : "?");
        }
        g.interrupts++;
        g.exception = exception;
        handler();
        g.exception = 0;
    }
    preempt_if_needed();
}

void kernel_entry() {
    if(in_isr()) return;
    if(g.started && t_self) spend(kKernelCallNs);
    else take_interrupts();
}

void spend(SimTimeNs ns) { advance_to(g.now + ns); }

void wait_for_interrupt() {
    uint64_t taken_before = g.interrupts;
    while(!deliverable_pending() && g.interrupts == taken_before) {
        check_end();
        if(!g.started) return;   // nothing can interrupt before the scheduler runs
        bool nothing_can_wake = g.events.empty() && !timed_waits_exist();
        if(nothing_can_wake && !(g.config.clock == SimKernelClockReal && g.config.wait_for_outside)) {
            sim_kernel_end(SimKernelEndQuiet, "every task blocked, nothing left to wake one");
            return;
        }
        SimTimeNs next = next_deadline();
        if(nothing_can_wake) next = g.now + 1000 * kTickNs;   // ticks nobody needs: let outside input in
        if(g.config.clock == SimKernelClockReal) {
            int64_t due = g.wall_origin_ns + int64_t(next);
            while(wall_ns() < due && !deliverable_pending() && g.end == SimKernelEndNone) {
                timespec ts = wall_deadline(due);
                pthread_cond_timedwait(&g.wfi_cv, &g.baton, &ts);
            }
            int64_t elapsed = wall_ns() - g.wall_origin_ns;
            if(elapsed < int64_t(next)) next = std::max<SimTimeNs>(g.now, SimTimeNs(elapsed));
        }
        advance_to(next);
    }
    if(!masked()) take_interrupts();
}

void spawn(Tcb* t) {
    HostThread* h = t->host;
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_t want = std::max(kHostStackMin, size_t(t->stack_words) * sizeof(StackType_t) * kHostStackScale);
    want = (want + page - 1) / page * page;
    h->map_bytes = want + page;
    void* m = mmap(nullptr, h->map_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if(m == MAP_FAILED) {
        fprintf(stderr, "simulated CPU: no memory for the host stack of task \"%s\"\n", t->name);
        abort();
    }
    h->map = static_cast<uint8_t*>(m);
    mprotect(h->map, page, PROT_NONE);   // overflow faults instead of corrupting a neighbour
    h->stack = h->map + page;
    h->stack_bytes = want;
    paint(h->stack, h->stack_bytes);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, h->stack, h->stack_bytes);
    int rc = pthread_create(&h->thread, &attr, thread_main, h);
    pthread_attr_destroy(&attr);
    if(rc != 0) {
        fprintf(stderr, "simulated CPU: cannot start a host thread for task \"%s\" (%s)\n", t->name, strerror(rc));
        abort();
    }
    h->spawned = true;
}

// Host bytes a task's thread has touched, turned into words of its declared stack left
// unused: host code is wider than Cortex-M33 code (and far wider under the sanitizers).
UBaseType_t high_water_words(const Tcb* t) {
    const HostThread* h = t->host;
    if(!h || !h->map || !h->entry_frame) return t->stack_words;
    const uint8_t* deepest = h->stack + unused_from_bottom(h->stack, h->stack_bytes);
    size_t used = deepest < h->entry_frame ? size_t(h->entry_frame - deepest) : 0;
    size_t declared = size_t(t->stack_words) * sizeof(StackType_t);
    size_t used_declared = used / (kHostStackScale / 8);
    return used_declared >= declared ? 0 : UBaseType_t((declared - used_declared) / sizeof(StackType_t));
}

void release_threads() {
    for(HostThread* h : g.threads) join_thread(h);
    g.threads.clear();
}

void reap_finished_threads() {
    // Threads of deleted tasks finish on their own once they get the baton to unwind;
    // tryjoin collects them without waiting.
    auto it = std::remove_if(g.threads.begin(), g.threads.end(), [](HostThread* h) {
        if(!h->dying || !h->spawned) return false;
        if(pthread_tryjoin_np(h->thread, nullptr) != 0) return false;
        h->spawned = false;
        join_thread(h);
        return true;
    });
    g.threads.erase(it, g.threads.end());
}

void switch_to(Tcb* next) {
    Tcb* prev = g.current;
    if(next == prev) return;
    g.current = next;
    g.switches++;
    trace("run", next->name);
    yora_hal_mpu_set_stack_protection(reinterpret_cast<uint32_t*>(next->stack));
    HostThread* me = t_self;
    if(me) me->run = false;
    next->host->run = true;
    pthread_cond_signal(&next->host->cv);
    if(!me) return;
    if(me->dying) die_here();
    while(!me->run && !me->dying) pthread_cond_wait(&me->cv, &g.baton);
    if(me->dying) die_here();
    check_end();
}

void start_cpu(Tcb* first) {
    pthread_mutex_lock(&g.baton);
    g.wall_origin_ns = wall_ns() - int64_t(g.now);
    for(Tcb* t : g.tasks) spawn(t);
    switch_to(first);
    while(g.end == SimKernelEndNone) pthread_cond_wait(&g.main_cv, &g.baton);
    for(HostThread* h : g.threads) {
        h->dying = true;
        pthread_cond_signal(&h->cv);
    }
    pthread_mutex_unlock(&g.baton);
    for(HostThread* h : g.threads) {
        if(h->tcb) h->tcb->final_high_water = high_water_words(h->tcb);
        if(h->tcb) h->tcb->host = nullptr;
        join_thread(h);
    }
    g.threads.clear();
    g.tasks.clear();   // the control blocks are the caller's again: never touch them after the run
    g.started = false;
    g.current = nullptr;
}

}  // namespace simk

using namespace simk;

// --- chip core, host side --------------------------------------------------------------
UBaseType_t simk_high_water_words(const Tcb* t) { return high_water_words(t); }

// --- sim_device.h ------------------------------------------------------------------------
namespace {
// Calls from outside the CPU (a pty peer in real time) take the baton for their moment.
struct OutsideGuard {
    bool locked;
    OutsideGuard() : locked(!on_cpu()) {
        if(locked) pthread_mutex_lock(&g.baton);
    }
    ~OutsideGuard() {
        if(!locked) return;
        pthread_cond_signal(&g.wfi_cv);
        pthread_mutex_unlock(&g.baton);
    }
};
}  // namespace

SimTimeNs sim_time_now_ns() { return g.now; }

void sim_time_spend_ns(SimTimeNs ns) {
    if(!on_cpu()) return;
    spend(ns);
}

SimEventId sim_event_schedule(SimTimeNs at_ns, SimEventFn fn, void* context) {
    OutsideGuard guard;
    return g.events.schedule(at_ns, fn, context);
}

void sim_event_cancel(SimEventId id) {
    OutsideGuard guard;
    g.events.cancel(id);
}

void sim_irq_attach(uint32_t irq, const char* name, SimIrqHandler handler) {
    SIMK_ASSERT(irq < kMaxIrqs);
    OutsideGuard guard;
    g.irqs[irq].name = name;
    g.irqs[irq].handler = handler;
}

void sim_irq_raise(uint32_t irq) {
    SIMK_ASSERT(irq < kMaxIrqs);
    {
        OutsideGuard guard;
        g.irqs[irq].pending = true;
    }
    // Raised by a model inside a task's register access: the line fires right after the
    // access, as on the chip. Device events are followed by delivery anyway.
    if(g.started && on_cpu() && !g.in_device_event && !in_isr()) take_interrupts();
}

void sim_irq_clear(uint32_t irq) {
    SIMK_ASSERT(irq < kMaxIrqs);
    OutsideGuard guard;
    g.irqs[irq].pending = false;
}

const char* sim_irq_name(uint32_t irq) { return irq < kMaxIrqs ? g.irqs[irq].name : nullptr; }

// --- sim_kernel.h ---------------------------------------------------------------------------
SimKernelConfig sim_kernel_config_default(void) {
    SimKernelConfig c{};
    c.clock = SimKernelClockVirtual;
    return c;
}

void sim_kernel_reset(const SimKernelConfig* config) {
    SIMK_ASSERT(!g.started);
    g.config = config ? *config : sim_kernel_config_default();
    g.end = SimKernelEndNone;
    g.end_message[0] = 0;
    g.switches = 0;
    g.interrupts = 0;
    g.primask = false;
    g.basepri = 0;
    g.critical_nesting = 0;
    g.exception = 0;
    g.now = 0;
    g.next_tick_ns = 0;
    g.tick_pending = false;
    g.in_device_event = false;
    g.events.clear();
    for(IrqLine& l : g.irqs) l = IrqLine{};
    reset_scheduler();
    timers_reset();
}

void sim_kernel_end(SimKernelEnd reason, const char* message) {
    bool cpu = on_cpu();
    {
        OutsideGuard guard;
        if(g.end == SimKernelEndNone && reason != SimKernelEndNone) {
            g.end = reason;
            snprintf(g.end_message, sizeof g.end_message, "%s", message ? message : "");
            pthread_cond_signal(&g.main_cv);
        }
    }
    if(!cpu) return;
    if(t_self) die_here();
    // Before the scheduler runs the caller is main() itself: the device is done.
    fflush(stdout);
    std::exit(sim_kernel_exit_status(g.end));
}

SimKernelEnd sim_kernel_end_reason(void) { return g.end; }
const char* sim_kernel_end_message(void) { return g.end_message; }

const char* sim_kernel_end_name(SimKernelEnd reason) {
    switch(reason) {
    case SimKernelEndRestarted: return "restarted";
    case SimKernelEndHalted: return "halted";
    case SimKernelEndCrashed: return "crashed";
    case SimKernelEndQuiet: return "quiet";
    case SimKernelEndTimeLimit: return "time limit";
    case SimKernelEndNone: break;
    }
    return "running";
}

int sim_kernel_exit_status(SimKernelEnd reason) {
    switch(reason) {
    case SimKernelEndRestarted: return 0;
    case SimKernelEndHalted: return 1;
    case SimKernelEndCrashed: return 2;
    case SimKernelEndQuiet: return 3;
    case SimKernelEndTimeLimit: return 4;
    case SimKernelEndNone: break;
    }
    return 5;
}

uint64_t sim_kernel_switch_count(void) { return g.switches; }
uint64_t sim_kernel_interrupt_count(void) { return g.interrupts; }
