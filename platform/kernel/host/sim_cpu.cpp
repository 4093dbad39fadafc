// The one simulated CPU: host threads that hand the CPU on through per-thread
// batons, the device clock, interrupt delivery, outside input and the end of a run.
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kernel_internal.h"
#include "chip_nvic_host.h"

namespace simk {

State g;

namespace {

thread_local HostThread* t_self = nullptr;
// The thread that reset the kernel and starts runs. Before a run it is the CPU; any
// other thread is outside. Until some thread resets, every caller counts as control.
thread_local bool t_control = false;
std::atomic<bool> g_control_known{false};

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

bool deliverable_pending() {
    if(g.tick_pending) return true;
    if(g.lines_pending == 0) return false;
    for(const IrqLine& l : g.irqs)
        if(l.pending && l.handler) return true;
    return false;
}

void set_pending(IrqLine& l, bool pending) {
    if(l.pending == pending) return;
    l.pending = pending;
    if(pending) g.lines_pending++;
    else g.lines_pending--;
}

void set_now(SimTimeNs t) {
    g.now = t;
    g.now_published.store(t, std::memory_order_relaxed);
}

void raise_line(void* irq) { set_pending(g.irqs[uintptr_t(irq)], true); }
void clear_line(void* irq) { set_pending(g.irqs[uintptr_t(irq)], false); }

// Carries out what outside threads asked for, in the order they asked. What must
// not happen before its wall-clock moment becomes a device event at that moment.
void drain_outside() {
    if(!g.outside.has_work()) return;
    static std::vector<OutsideRequest> batch;
    g.outside.take(&batch);
    for(const OutsideRequest& r : batch) {
        switch(r.kind) {
        case OutsideRequest::Kind::Schedule:
            g.events.schedule_reserved(r.id, std::max(r.at, r.not_before), r.fn, r.context);
            break;
        case OutsideRequest::Kind::Cancel: g.events.cancel(r.id); break;
        case OutsideRequest::Kind::Raise:
        case OutsideRequest::Kind::Clear: {
            SimEventFn fn = r.kind == OutsideRequest::Kind::Raise ? raise_line : clear_line;
            void* line = reinterpret_cast<void*>(uintptr_t(r.irq));
            if(r.not_before > g.now) g.events.schedule(r.not_before, fn, line);
            else fn(line);
            break;
        }
        case OutsideRequest::Kind::Attach:
            g.irqs[r.irq].name = r.name;
            g.irqs[r.irq].handler = r.handler;
            break;
        case OutsideRequest::Kind::End:
            if(g.end == SimKernelEndNone) {
                g.end = r.reason;
                snprintf(g.end_message, sizeof g.end_message, "%s", r.message);
            }
            break;
        }
    }
}

// The idle task runs on another task's thread and has already picked the next task:
// the idle code unwinds to where it began before the CPU is handed on.
bool idle_leaving() { return t_self && t_self->running_idle && k.current != k.idle; }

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
    if(k.started) next = std::min(next, g.next_tick_ns);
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
        drain_outside();
        check_end();
        SimTimeNs next = std::min(target, next_deadline());
        if(g.config.time_limit_ns && next > g.config.time_limit_ns) {
            set_now(std::max(g.now, g.config.time_limit_ns));
            sim_kernel_end(SimKernelEndTimeLimit, "device time limit reached");
            return;
        }
        if(next > g.now) set_now(next);
        if(k.started && g.next_tick_ns <= g.now) {
            g.tick_pending = true;
            g.next_tick_ns += kTickNs;
        }
        run_due_events();
        take_interrupts();
        if(g.now >= target || idle_leaving()) return;
    }
}

// Virtual time, the idle task waiting until `target`: the ticks before it change
// nothing but the tick count when no wait ends before then, no other task is ready
// to take turns and the tick handler is the kernel's own. Those are counted in one
// step. A task's own wait for interrupt still wakes at every tick, as it may be
// waiting for one.
void skip_quiet_ticks(SimTimeNs target) {
    if(k.current != k.idle || g.next_tick_ns >= target || !systick_is_kernels()) return;
    if(masked() || in_isr() || k.suspended || g.tick_pending || others_ready()) return;
    TickType_t wake_in = ticks_to_next_wake();
    if(wake_in != portMAX_DELAY) target = std::min(target, g.next_tick_ns + SimTimeNs(wake_in ? wake_in - 1 : 0) * kTickNs);
    if(g.next_tick_ns >= target) return;
    SimTimeNs quiet = (target - g.next_tick_ns + kTickNs - 1) / kTickNs;   // ticks strictly before target
    k.tick += TickType_t(quiet);
    g.interrupts += quiet;
    g.next_tick_ns += quiet * kTickNs;
    set_now(std::max(g.now, g.next_tick_ns - kTickNs));
}

void paint(uint8_t* p, size_t n) { memset(p, kStackPaint, n); }

// Eight bytes at a time: a runner that asks for the high-water mark at every
// progress report scans hundreds of KiB of untouched host stack each time.
__attribute__((no_sanitize_address)) size_t unused_from_bottom(const uint8_t* p, size_t n) {
    constexpr uint64_t kPaintWord = 0x0101010101010101ULL * kStackPaint;
    size_t i = 0;
    for(; i + 8 <= n; i += 8) {
        uint64_t word;
        __builtin_memcpy(&word, p + i, 8);
        if(word != kPaintWord) break;
    }
    while(i < n && p[i] == kStackPaint) i++;
    return i;
}

void* thread_main(void* arg) {
    HostThread* h = static_cast<HostThread*>(arg);
    t_self = h;
    h->entry_frame.store(static_cast<uint8_t*>(__builtin_frame_address(0)), std::memory_order_release);
    h->baton.wait();
    if(!h->dying.load(std::memory_order_acquire) && setjmp(h->exit_jump) == 0) {
        take_interrupts();
        h->code(h->arg);
        // A task function must never return; on the target this ends in the kernel's error trap.
        assert_fail(__FILE__, __LINE__);
    }
    // Unwound. A thread that was the CPU when the run ended gives it back to control;
    // any other (a deleted task, or woken at the end) just leaves.
    if(g.cpu.load(std::memory_order_acquire) == h) {
        g.cpu.store(nullptr, std::memory_order_relaxed);
        g.control_baton.post();
    }
    return nullptr;
}

void join_thread(HostThread* h) {
    if(h->spawned) pthread_join(h->thread, nullptr);
    if(h->map) munmap(h->map, h->map_bytes);
    delete h;
}

// The calling thread gives the CPU to `to` and sleeps until it is handed back.
void hand_over(HostThread* me, HostThread* to) {
    g.cpu.store(to, std::memory_order_release);
    to->baton.post();
    if(me->dying.load(std::memory_order_relaxed)) die_here();   // a task that deleted itself
    me->baton.wait();
    if(me->dying.load(std::memory_order_acquire)) die_here();
    check_end();
}

// The idle task, on the thread of the task that went idle: no host switch at all
// when that task is the next to run, one when another is.
void run_idle_here(HostThread* me) {
    me->running_idle = true;
    while(k.current == k.idle) idle_iteration();
    me->running_idle = false;
    HostThread* next = k.current->port;
    if(next != me) hand_over(me, next);
}

}  // namespace

extern "C" void simk_kernel_systick(void);
bool systick_is_kernels() { return &SysTick_Handler == &simk_kernel_systick; }

bool on_cpu() {
    if(t_self) return true;
    return !k.started && (t_control || !g_control_known.load(std::memory_order_relaxed));
}
bool in_isr() { return g.exception != 0; }
bool masked() { return g.primask || g.basepri != 0; }

void die_here() {
    HostThread* h = t_self;
    h->running_idle = false;
    h->dying.store(true, std::memory_order_relaxed);
    std::longjmp(h->exit_jump, 1);
}

void trace(const char* what, const char* name) {
    if(!g.config.trace) return;
    char line[128];
    snprintf(line, sizeof line, "%llu %lu %s %s", (unsigned long long)g.now, (unsigned long)k.tick, what, name);
    g.config.trace(g.config.trace_context, line);
}

void take_interrupts() {
    drain_outside();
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
            set_pending(g.irqs[irq], false);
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
    if(k.started && t_self) spend(kKernelCallNs);
    else take_interrupts();
}

void spend(SimTimeNs ns) {
    const SimTimeNs target = g.now + ns;
    // Most spends are a register access with nothing outside the CPU due before
    // it ends: the clock moves and only interrupts are looked at, as advance_to
    // would end up doing, without its rounds of the event queue.
    if(!g.outside.has_work() && g.end == SimKernelEndNone && target < next_deadline() &&
       (!g.config.time_limit_ns || target <= g.config.time_limit_ns)) {
        set_now(target);
        // Nothing outside to drain and no end: take_interrupts would only
        // deliver what is pending and preempt for a yield held back.
        if(deliverable_pending() || k.yield_pending) take_interrupts();
        return;
    }
    advance_to(target);
}

void wait_for_interrupt() {
    uint64_t taken_before = g.interrupts;
    for(;;) {
        drain_outside();
        check_end();
        if(deliverable_pending() || g.interrupts != taken_before || idle_leaving()) break;
        if(!k.started) return;   // nothing can interrupt before the scheduler runs
        bool real = g.config.clock == SimKernelClockReal;
        bool nothing_can_wake = g.events.empty() && !timed_waits_exist();
        if(nothing_can_wake && !(real && g.config.wait_for_outside)) {
            sim_kernel_end(SimKernelEndQuiet, "every task blocked, nothing left to wake one");
            return;
        }
        SimTimeNs next = next_deadline();
        if(nothing_can_wake) next = g.now + 1000 * kTickNs;   // ticks nobody needs: let outside input in
        if(real) {
            // Sleep on the wall clock until the deadline or until an outside thread
            // rings; then device time is wherever the wall clock got to.
            int64_t due = g.wall_origin_ns + int64_t(next);
            for(;;) {
                uint32_t seen = g.outside.doorbell().seen();
                int64_t left = due - wall_ns();
                if(left <= 0 || g.outside.has_work()) break;
                g.outside.doorbell().wait(seen, left);
            }
            int64_t elapsed = wall_ns() - g.wall_origin_ns;
            if(elapsed < int64_t(next)) next = std::max<SimTimeNs>(g.now, SimTimeNs(elapsed));
        } else {
            SimTimeNs target = g.events.next_time();
            if(g.config.time_limit_ns) target = std::min(target, g.config.time_limit_ns);
            skip_quiet_ticks(target);
        }
        advance_to(next);
    }
    if(!masked() && !idle_leaving()) take_interrupts();
}

void spawn(Tcb* t) {
    HostThread* h = t->port;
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
    if(g.host_core >= 0) {
        // One simulated core, one host core: a hand-over then wakes a thread on the
        // core that is about to sleep, which costs a fraction of a wake across cores.
        cpu_set_t cores;
        CPU_ZERO(&cores);
        CPU_SET(g.host_core, &cores);
        pthread_attr_setaffinity_np(&attr, sizeof cores, &cores);
    }
    int rc = pthread_create(&h->thread, &attr, thread_main, h);
    if(rc == EINVAL && g.host_core >= 0) {   // the core is no longer ours: run unbound
        g.host_core = -1;
        cpu_set_t all;
        CPU_ZERO(&all);
        for(int c = 0; c < CPU_SETSIZE; c++) CPU_SET(c, &all);
        pthread_attr_setaffinity_np(&attr, sizeof all, &all);
        rc = pthread_create(&h->thread, &attr, thread_main, h);
    }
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
    const HostThread* h = t->port;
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

void switch_cpu() {
    Tcb* next = k.current;
    g.switches++;
    trace("run", next->name);
    yora_hal_mpu_set_stack_protection(reinterpret_cast<uint32_t*>(next->stack));
    HostThread* me = t_self;
    if(!me) {   // control starts the first task
        g.cpu.store(next->port, std::memory_order_release);
        next->port->baton.post();
        return;
    }
    if(me->running_idle) return;   // handed on once the idle code has unwound
    bool idle_can_run_here = next == k.idle && me != k.idle->port && !me->dying.load(std::memory_order_relaxed);
    if(idle_can_run_here) {
        run_idle_here(me);
        return;
    }
    if(next->port != me) hand_over(me, next->port);
}

void start_cpu(Tcb* first) {
    g.wall_origin_ns.store(wall_ns() - int64_t(g.now), std::memory_order_relaxed);
    g.host_core = sched_getcpu();
    for_each_task(t) spawn(t);
    k.current = first;
    switch_cpu();
    g.control_baton.wait();
    // The last CPU thread has unwound: wake every other one to unwind too.
    for(HostThread* h : g.threads) {
        h->dying.store(true, std::memory_order_release);
        h->baton.post();
    }
    for(HostThread* h : g.threads) {
        if(h->tcb) h->tcb->final_high_water = high_water_words(h->tcb);
        if(h->tcb) h->tcb->port = nullptr;
        join_thread(h);
    }
    g.threads.clear();
    k.first_task = nullptr;   // the control blocks are the caller's again: never touch them after the run
    k.started = false;
    k.current = nullptr;
}

}  // namespace simk

using namespace simk;

// --- chip core, host side --------------------------------------------------------------
UBaseType_t simk_high_water_words(const Tcb* t) { return high_water_words(t); }

// --- sim_device.h ------------------------------------------------------------------------
namespace {
OutsideRequest outside_request(OutsideRequest::Kind kind) {
    OutsideRequest r{};
    r.kind = kind;
    if(g.config.clock == SimKernelClockReal && k.started) {
        int64_t moment = wall_ns() - g.wall_origin_ns.load(std::memory_order_relaxed);
        r.not_before = moment > 0 ? SimTimeNs(moment) : 0;
    }
    return r;
}

// A change of an interrupt line asked for by an outside thread goes to the inbox.
bool posted_from_outside(OutsideRequest::Kind kind, uint32_t irq) {
    if(on_cpu()) return false;
    OutsideRequest r = outside_request(kind);
    r.irq = irq;
    g.outside.post(r);
    return true;
}
}  // namespace

SimTimeNs sim_time_now_ns() { return on_cpu() ? g.now : g.now_published.load(std::memory_order_relaxed); }

void sim_time_spend_ns(SimTimeNs ns) {
    if(!on_cpu()) return;
    spend(ns);
}

SimEventId sim_event_schedule(SimTimeNs at_ns, SimEventFn fn, void* context) {
    if(on_cpu()) return g.events.schedule(at_ns, fn, context);
    OutsideRequest r = outside_request(OutsideRequest::Kind::Schedule);
    r.id = g.events.reserve_id();
    r.at = at_ns;
    r.fn = fn;
    r.context = context;
    g.outside.post(r);
    return r.id;
}

void sim_event_cancel(SimEventId id) {
    if(!on_cpu()) {
        OutsideRequest r = outside_request(OutsideRequest::Kind::Cancel);
        r.id = id;
        g.outside.post(r);
        return;
    }
    drain_outside();   // the event may still wait in the inbox
    g.events.cancel(id);
}

void sim_irq_attach(uint32_t irq, const char* name, SimIrqHandler handler) {
    KERNEL_ASSERT(irq < kMaxIrqs);
    if(!on_cpu()) {
        OutsideRequest r = outside_request(OutsideRequest::Kind::Attach);
        r.irq = irq;
        r.name = name;
        r.handler = handler;
        g.outside.post(r);
        return;
    }
    g.irqs[irq].name = name;
    g.irqs[irq].handler = handler;
}

void sim_irq_raise(uint32_t irq) {
    KERNEL_ASSERT(irq < kMaxIrqs);
    if(posted_from_outside(OutsideRequest::Kind::Raise, irq)) return;
    set_pending(g.irqs[irq], true);
    // Raised by a model inside a task's register access: the line fires right after the
    // access, as on the chip. Device events are followed by delivery anyway.
    if(k.started && !g.in_device_event && !in_isr()) take_interrupts();
}

void sim_irq_clear(uint32_t irq) {
    KERNEL_ASSERT(irq < kMaxIrqs);
    if(posted_from_outside(OutsideRequest::Kind::Clear, irq)) return;
    set_pending(g.irqs[irq], false);
}

const char* sim_irq_name(uint32_t irq) { return irq < kMaxIrqs ? g.irqs[irq].name : nullptr; }

void sim_exception_take(uint32_t exception_number, SimIrqHandler handler) {
    const uint32_t interrupted = g.exception;
    g.interrupts++;
    g.exception = exception_number;
    handler();
    g.exception = interrupted;
}

// --- sim_kernel.h ---------------------------------------------------------------------------
SimKernelConfig sim_kernel_config_default(void) {
    SimKernelConfig c{};
    c.clock = SimKernelClockVirtual;
    return c;
}

void sim_kernel_reset(const SimKernelConfig* config) {
    KERNEL_ASSERT(!k.started);
    t_control = true;
    g_control_known.store(true, std::memory_order_relaxed);
    g.config = config ? *config : sim_kernel_config_default();
    g.end = SimKernelEndNone;
    g.end_message[0] = 0;
    g.switches = 0;
    g.interrupts = 0;
    g.primask = false;
    g.basepri = 0;
    g.critical_nesting = 0;
    g.exception = 0;
    set_now(0);
    g.next_tick_ns = 0;
    g.tick_pending = false;
    g.in_device_event = false;
    g.events.clear();
    g.outside.clear();
    for(IrqLine& l : g.irqs) l = IrqLine{};
    g.lines_pending = 0;
    chip_nvic_host_reset();
    if(sim_device_power_on) sim_device_power_on();
    release_threads();
    reset_scheduler(g.config.initial_tick);
}

void sim_kernel_end(SimKernelEnd reason, const char* message) {
    if(reason == SimKernelEndNone) return;
    if(!on_cpu()) {
        OutsideRequest r = outside_request(OutsideRequest::Kind::End);
        r.reason = reason;
        snprintf(r.message, sizeof r.message, "%s", message ? message : "");
        g.outside.post(r);
        return;
    }
    if(g.end == SimKernelEndNone) {
        g.end = reason;
        snprintf(g.end_message, sizeof g.end_message, "%s", message ? message : "");
    }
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
