// The QEMU board's calls (tests/qemu/board/qemu_board.h) on the simulated CPU, so
// the kernel conformance suite that runs on the emulated Cortex-M33 runs here too:
// output into a string (and stdout), the verdict as the end of the run, timer 0 as
// a model event that raises line 3, SysTick's counter from device time.
#include <cstdio>
#include <string>

#include "conformance_board_host.h"
#include "qemu_board.h"
#include "sim_device.h"
#include "sim_kernel.h"

extern "C" {
uint32_t SystemCoreClock = 20000000;
}

namespace {
constexpr uint32_t kTimer0Line = 3;
std::string g_output;
int g_verdict = -1;
SimTimeNs g_timer_period_ns;
SimEventId g_timer_event;
bool g_timer_running;

void timer_fires(void*) {
    if(!g_timer_running) return;
    sim_irq_raise(kTimer0Line);
    g_timer_event = sim_event_schedule(sim_time_now_ns() + g_timer_period_ns, timer_fires, nullptr);
}
}  // namespace

const std::string& conformance_board_output() { return g_output; }
int conformance_board_verdict() { return g_verdict; }

extern "C" {

void qemu_board_puts(const char* text) {
    g_output += text;
    fputs(text, stdout);
}

void qemu_board_put_u32(uint32_t value) { qemu_board_puts(std::to_string(value).c_str()); }

void qemu_board_exit(bool passed) {
    g_verdict = passed ? 1 : 0;
    fflush(stdout);
    sim_kernel_end(SimKernelEndHalted, passed ? "every case passed" : "a case failed");
    __builtin_trap();   // sim_kernel_end does not come back to a task
}

void qemu_board_timer0_start(uint32_t period, uint8_t priority) {
    (void)priority;   // the simulated CPU takes interrupts in line order, all inside the kernel's mask
    qemu_board_timer0_stop();
    sim_irq_attach(kTimer0Line, "Timer0", [] { qemu_board_timer0_handler(); });
    g_timer_period_ns = SimTimeNs(period) * 1000000000ull / SystemCoreClock;
    g_timer_running = true;
    g_timer_event = sim_event_schedule(sim_time_now_ns() + g_timer_period_ns, timer_fires, nullptr);
}

void qemu_board_timer0_stop(void) {
    if(g_timer_running) sim_event_cancel(g_timer_event);
    g_timer_running = false;
    sim_irq_clear(kTimer0Line);
}

uint32_t qemu_board_systick_value(void) {
    const uint64_t reload = SystemCoreClock / 1000;
    uint64_t into_tick = sim_time_now_ns() % 1000000;
    return uint32_t(reload - 1 - into_tick * reload / 1000000);
}

void qemu_board_busy_wait_us(uint32_t us) { sim_time_spend_ns(SimTimeNs(us) * 1000); }

}  // extern "C"
