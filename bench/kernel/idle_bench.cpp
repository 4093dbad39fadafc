// A device that mostly sleeps: one task waits 60 s of device time in a single
// delay while a 1 s software timer and a 10 s model event keep ticking over.
// Prints the wall time the sleep cost and what ran on the way.
//
//   idle_bench [device-seconds]     (default 60)
#include <cstdio>
#include <cstdlib>

#include "FreeRTOS.h"
#include "bench_run.h"
#include "sim_device.h"
#include "sim_kernel.h"
#include "task.h"
#include "timers.h"

namespace {
constexpr SimTimeNs kModelPeriodNs = 10000000000ull;

StaticTask_t g_block;
StackType_t g_stack[512];
StaticTimer_t g_timer_block;
uint64_t g_timer_fired;
uint64_t g_model_events;
TickType_t g_sleep_ticks;
TickType_t g_woke_at;

void model_event(void*) {
    g_model_events++;
    sim_event_schedule(sim_time_now_ns() + kModelPeriodNs, model_event, nullptr);
}

void sleeper(void*) {
    TickType_t start = xTaskGetTickCount();
    vTaskDelay(g_sleep_ticks);
    g_woke_at = xTaskGetTickCount() - start;
    sim_kernel_end(SimKernelEndHalted, "slept");
}
}  // namespace

int main(int argc, char** argv) {
    double device_seconds = argc > 1 ? atof(argv[1]) : 60.0;
    g_sleep_ticks = TickType_t(device_seconds * 1000);
    sim_kernel_reset(nullptr);
    TimerHandle_t timer = xTimerCreateStatic("Second", 1000, pdTRUE, nullptr,
                                             [](TimerHandle_t) { g_timer_fired++; }, &g_timer_block);
    xTimerStart(timer, 0);
    sim_event_schedule(kModelPeriodNs, model_event, nullptr);
    xTaskCreateStatic(sleeper, "Sleeper", 512, nullptr, 5, g_stack, &g_block);

    double wall = bench_run();
    printf("end: %s\n", sim_kernel_end_name(sim_kernel_end_reason()));
    printf("slept %lu ticks (asked %lu), device time %.3f s, wall time %.4f s, device/wall %.0f\n",
           (unsigned long)g_woke_at, (unsigned long)g_sleep_ticks, double(sim_time_now_ns()) / 1e9, wall,
           double(sim_time_now_ns()) / 1e9 / wall);
    printf("timer fired %llu, model events %llu, task switches %llu, interrupts %llu\n",
           (unsigned long long)g_timer_fired, (unsigned long long)g_model_events,
           (unsigned long long)sim_kernel_switch_count(), (unsigned long long)sim_kernel_interrupt_count());
    return 0;
}
