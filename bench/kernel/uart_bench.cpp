// The shape of an update's serial transfer: a receiver model delivers one byte
// every 10 us (1 Mbaud) with an interrupt per byte; the handler puts it into a
// stream buffer and a task takes each byte as it comes, then sleeps again.
// Prints device-time / wall-time and bytes per wall second.
//
//   uart_bench [device-seconds]     (default 2)
#include <cstdio>
#include <cstdlib>

#include "FreeRTOS.h"
#include "bench_run.h"
#include "sim_device.h"
#include "sim_kernel.h"
#include "stream_buffer.h"
#include "task.h"

namespace {
constexpr uint32_t kIrq = 5;
constexpr SimTimeNs kByteNs = 10000;

StaticTask_t g_block;
StackType_t g_stack[512];
StaticStreamBuffer_t g_sb_block;
uint8_t g_sb_storage[256];
StreamBufferHandle_t g_stream;
uint8_t g_rx_register;
uint64_t g_sent;
uint64_t g_received;

void byte_time(void*) {
    g_rx_register = uint8_t(g_sent++);
    sim_irq_raise(kIrq);
    sim_event_schedule(sim_time_now_ns() + kByteNs, byte_time, nullptr);
}

void rx_handler() {
    BaseType_t woken = pdFALSE;
    xStreamBufferSendFromISR(g_stream, &g_rx_register, 1, &woken);
    portYIELD_FROM_ISR(woken);
}

void receiver(void*) {
    for(;;) {
        uint8_t b;
        g_received += xStreamBufferReceive(g_stream, &b, 1, portMAX_DELAY);
    }
}
}  // namespace

int main(int argc, char** argv) {
    double device_seconds = argc > 1 ? atof(argv[1]) : 2.0;
    bench_reset(device_seconds);
    g_stream = xStreamBufferGenericCreateStatic(sizeof g_sb_storage, 1, pdFALSE, g_sb_storage, &g_sb_block);
    sim_irq_attach(kIrq, "RX", rx_handler);
    sim_event_schedule(kByteNs, byte_time, nullptr);
    xTaskCreateStatic(receiver, "Receiver", 512, nullptr, 10, g_stack, &g_block);

    double wall = bench_run();
    double device = double(sim_time_now_ns()) / 1e9;
    printf("end: %s\n", sim_kernel_end_name(sim_kernel_end_reason()));
    printf("device time %.3f s, wall time %.3f s, device/wall %.2f\n", device, wall, device / wall);
    printf("bytes %llu sent, %llu received (%.0f per wall second), task switches %llu\n",
           (unsigned long long)g_sent, (unsigned long long)g_received, double(g_received) / wall,
           (unsigned long long)sim_kernel_switch_count());
    return 0;
}
