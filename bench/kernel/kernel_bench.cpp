// Ten tasks in a ring pass messages along and sleep between rounds, while a device
// model interrupts every 250 us. Prints device-time / wall-time and task switches
// per wall second.
//
//   kernel_bench [device-seconds]     (default 20)
#include <cstdio>
#include <cstdlib>

#include "FreeRTOS.h"
#include "bench_run.h"
#include "queue.h"
#include "sim_device.h"
#include "sim_kernel.h"
#include "task.h"

namespace {
// Measures how fast the simulated kernel switches tasks under message traffic and periodic
// interrupts. Each relay task blocks on its own inbox and hands the token to the next node, while
// device_tick keeps rescheduling itself. The tasks never return, so the time limit set by
// bench_reset is what stops the run, and the counters are read afterwards.
constexpr int kTasks = 10;
constexpr uint32_t kIrq = 4;
constexpr SimTimeNs kIrqPeriodNs = 250000;

struct Node {
    StaticTask_t block;
    StackType_t stack[512];
    StaticQueue_t queue_block;
    // Four slots for three tokens in the whole ring, so a send never finds the inbox full.
    uint32_t queue_storage[4];
    QueueHandle_t inbox;
    int index;
};
Node g_nodes[kTasks];
uint64_t g_messages;
uint64_t g_irqs;

void relay(void* arg) {
    Node* self = static_cast<Node*>(arg);
    Node* next = &g_nodes[(self->index + 1) % kTasks];
    uint32_t token;
    for(;;) {
        xQueueReceive(self->inbox, &token, portMAX_DELAY);
        g_messages++;
        token++;
        // The token counts its hops. The one seeded with 0 at node 0 first reaches 50 in node 9,
        // which sleeps 1 + 9 % 3 = 1 tick before passing it on.
        if(token % 50 == 0) vTaskDelay(1 + self->index % 3);
        xQueueSend(next->inbox, &token, portMAX_DELAY);
    }
}

void device_tick(void*) {
    sim_irq_raise(kIrq);
    sim_event_schedule(sim_time_now_ns() + kIrqPeriodNs, device_tick, nullptr);
}
}  // namespace

int main(int argc, char** argv) {
    double device_seconds = argc > 1 ? atof(argv[1]) : 20.0;
    bench_reset(device_seconds);
    sim_irq_attach(kIrq, "BENCH", [] { g_irqs++; });
    sim_event_schedule(kIrqPeriodNs, device_tick, nullptr);
    for(int i = 0; i < kTasks; i++) {
        Node& n = g_nodes[i];
        n.index = i;
        n.inbox = xQueueGenericCreateStatic(4, sizeof(uint32_t), reinterpret_cast<uint8_t*>(n.queue_storage),
                                            &n.queue_block, queueQUEUE_TYPE_BASE);
        xTaskCreateStatic(relay, "Relay", 512, &n, 10 + i % 3, n.stack, &n.block);
    }
    // Seeds nodes 0, 3 and 6 once all inboxes exist. The zero timeout matters because nothing can
    // block before the scheduler starts.
    for(uint32_t token = 0; token < 3; token++) xQueueSend(g_nodes[token * 3].inbox, &token, 0);

    double wall = bench_run();
    double device = double(sim_time_now_ns()) / 1e9;
    printf("end: %s\n", sim_kernel_end_name(sim_kernel_end_reason()));
    printf("device time %.3f s, wall time %.3f s, device/wall %.2f\n", device, wall, device / wall);
    printf("task switches %llu (%.0f per wall second), messages %llu, interrupts %llu\n",
           (unsigned long long)sim_kernel_switch_count(), double(sim_kernel_switch_count()) / wall,
           (unsigned long long)g_messages, (unsigned long long)g_irqs);
    return 0;
}
