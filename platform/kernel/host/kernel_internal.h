// Inside the simulated CPU: the host port beneath the kernel core
// (platform/kernel/core): host threads, the device clock, interrupts from the
// models. Host-only, kernel-private.
//
// Exactly one host thread is the CPU at any moment: a task thread while its task
// runs (and its interrupt handlers, and device events that fall due on it; the
// idle task runs on the thread of the task that went idle), or the thread that
// calls vTaskStartScheduler before the start and after the end. The CPU hands
// itself on by posting the next thread's baton and sleeping on its own, so kernel
// state is touched only by the CPU and kernel code takes no locks. Other host
// threads reach the device only through the outside inbox.
#pragma once
#include <pthread.h>

#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host_baton.h"
#include "kernel_core.h"
#include "outside_inbox.h"
#include "sim_device.h"
#include "sim_event_queue.h"
#include "sim_kernel.h"

namespace kcore {
// Host side of a task: kernel-owned, outlives the control block (which belongs to the caller).
struct PortTask {
    pthread_t thread{};
    simk::Baton baton;               // posted when the CPU is handed to this thread
    std::atomic<bool> dying{false};  // unwind at the next chance, touching nothing shared
    bool spawned = false;
    bool running_idle = false;       // the idle task runs here for the moment
    uint8_t* map = nullptr;   // guard page + stack
    size_t map_bytes = 0;
    uint8_t* stack = nullptr;
    size_t stack_bytes = 0;
    std::atomic<uint8_t*> entry_frame{nullptr};   // what the host needs before task code runs is not the task's
    std::jmp_buf exit_jump;
    TaskFunction_t code = nullptr;
    void* arg = nullptr;
    Tcb* tcb = nullptr;
};
}  // namespace kcore

namespace simk {
using namespace kcore;
using HostThread = kcore::PortTask;

constexpr uint32_t kMaxIrqs = 256;
constexpr uint32_t kExceptionSysTick = 15;
constexpr uint32_t kExceptionIrqBase = 16;
constexpr SimTimeNs kTickNs = 1000000;
// Device time every kernel call spends, so CPU-bound tasks that only talk to the
// kernel still see ticks (and round-robin) — about 16 core cycles.
constexpr SimTimeNs kKernelCallNs = 100;
constexpr uint64_t kCoreClockHz = 160000000;

struct IrqLine {
    const char* name = nullptr;
    SimIrqHandler handler = nullptr;
    bool pending = false;
};

struct State {
    Baton control_baton;                      // the controlling thread waits here for the end of a run
    std::atomic<HostThread*> cpu{nullptr};    // the task thread that is the CPU, null while control holds it
    OutsideInbox outside;
    SimKernelConfig config{};

    // run
    SimKernelEnd end = SimKernelEndNone;
    char end_message[160] = {};
    uint64_t switches = 0;
    uint64_t interrupts = 0;
    std::vector<HostThread*> threads;    // every task's host side in this run, kernel-owned

    // processor
    bool primask = false;
    uint32_t basepri = 0;
    uint32_t critical_nesting = 0;
    uint32_t exception = 0;

    // device clock
    SimTimeNs now = 0;
    std::atomic<SimTimeNs> now_published{0};   // `now` as outside threads may read it
    SimTimeNs next_tick_ns = 0;
    bool tick_pending = false;
    SimEventQueue events;
    bool in_device_event = false;
    IrqLine irqs[kMaxIrqs];
    uint32_t lines_pending = 0;           // lines with `pending` set, so the common "none" costs no scan
    std::atomic<int64_t> wall_origin_ns{0};   // wall time of device time 0 in real time
    int host_core = -1;                   // the host core every task thread of this run is bound to
};

extern State g;

// --- CPU ---------------------------------------------------------------------------
bool on_cpu();                 // this thread is the CPU (see above)
bool in_isr();
bool masked();
void kernel_entry();           // every task-level kernel call: spend a little time, observe interrupts
void take_interrupts();        // deliver what is pending and allowed, then a pending switch
void spend(SimTimeNs ns);
void wait_for_interrupt();
bool systick_is_kernels();     // SysTick_Handler is the kernel's default, not the system's own
[[noreturn]] void die_here();  // unwind the calling task thread
void trace(const char* what, const char* name);
void spawn(Tcb* t);
void start_cpu(Tcb* first);
void switch_cpu();             // hand the CPU to k.current's thread; back when this thread's task runs again    // main thread: hand the baton to the first task, wait for the end
void reap_finished_threads();
void release_threads();          // threads of a run that never started
UBaseType_t high_water_words(const Tcb* t);

}  // namespace simk
