// Input from host threads outside the simulated device — the way a pty reader
// will feed a UART model: events and interrupt lines posted from another thread
// reach the CPU at its next observation point and wake it from a wall-clock idle.
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "kernel_fixture.h"

using OutsideInputTest = KernelTest;

namespace {
constexpr uint32_t kRxIrq = 11;
constexpr int kBytes = 2000;

// A receiver with a FIFO, as a UART model has: bytes arrive as device events and
// raise the line, the handler empties the FIFO into a stream buffer that can hold
// everything the test sends.
struct RxModel {
    std::deque<uint8_t> fifo;   // touched only on the simulated CPU
    StaticStreamBuffer_t sb_block;
    uint8_t sb_storage[kBytes + 1];
    StreamBufferHandle_t stream;
};
RxModel g_rx;

void byte_arrives(void* context) {
    g_rx.fifo.push_back(uint8_t(uintptr_t(context)));
    sim_irq_raise(kRxIrq);
}

void rx_handler() {
    BaseType_t woken = pdFALSE;
    while(!g_rx.fifo.empty()) {
        uint8_t b = g_rx.fifo.front();
        g_rx.fifo.pop_front();
        EXPECT_EQ(xStreamBufferSendFromISR(g_rx.stream, &b, 1, &woken), 1u);
    }
    portYIELD_FROM_ISR(woken);
}

SimKernelConfig real_time_waiting_for_outside() {
    SimKernelConfig c = sim_kernel_config_default();
    c.clock = SimKernelClockReal;
    c.wait_for_outside = true;
    c.time_limit_ns = 60000000000ull;   // a hung run fails instead of blocking the suite
    return c;
}
}  // namespace

// Bytes posted from a host thread, in bursts with pauses, while the receiving task
// sleeps on a stream buffer with nothing inside the device that could wake it.
TEST_F(OutsideInputTest, BytesFromAHostThreadReachAnIdleRealTimeDeviceInOrder) {
    reset(real_time_waiting_for_outside());
    g_rx.fifo.clear();
    g_rx.stream = xStreamBufferGenericCreateStatic(sizeof g_rx.sb_storage, 1, pdFALSE, g_rx.sb_storage, &g_rx.sb_block);
    sim_irq_attach(kRxIrq, "RX", rx_handler);
    static int received, out_of_order;
    received = out_of_order = 0;
    task("Reader", 6, [](void*) {
        while(received < kBytes) {
            uint8_t b[16];
            size_t n = xStreamBufferReceive(g_rx.stream, b, sizeof b, portMAX_DELAY);
            for(size_t i = 0; i < n; i++, received++)
                if(b[i] != uint8_t(received)) out_of_order++;
        }
        halt();
    });
    std::thread feeder([] {
        for(int i = 0; i < kBytes; i++) {
            if(i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(15));   // the device idles
            sim_event_schedule(0, byte_arrives, reinterpret_cast<void*>(uintptr_t(uint8_t(i))));   // as soon as it can
        }
    });
    SimKernelEnd end = run();
    feeder.join();
    EXPECT_EQ(end, SimKernelEndHalted) << sim_kernel_end_message();
    EXPECT_EQ(received, kBytes);
    EXPECT_EQ(out_of_order, 0);
    EXPECT_GE(sim_time_now_ns(), 45000000u) << "device time follows the wall clock while idle";
}

// A raise, a clear, a cancelled event and the end itself, all from outside; and a
// busy device in virtual time takes an outside raise at its next kernel call.
TEST_F(OutsideInputTest, OutsideRaiseClearCancelAndEnd) {
    static std::atomic<int> handled;
    static std::atomic<bool> cancelled_ran;
    handled = 0;
    cancelled_ran = false;

    SimKernelConfig virtual_time = sim_kernel_config_default();
    virtual_time.time_limit_ns = 3600000000000ull;
    reset(virtual_time);
    sim_irq_attach(kRxIrq, "RX", [] { handled++; });
    task("Busy", 5, [](void*) {
        while(handled == 0) sim_time_spend_ns(10000);   // never idle: only observation points
        halt();
    });
    std::thread raiser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sim_irq_raise(kRxIrq);
    });
    EXPECT_EQ(run(), SimKernelEndHalted);
    raiser.join();
    EXPECT_EQ(handled, 1);

    handled = 0;
    reset(real_time_waiting_for_outside());
    sim_irq_attach(kRxIrq, "RX", [] { handled++; });
    task("Idle", 5, [](void*) { vTaskSuspend(nullptr); });
    std::thread outside([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        SimEventId id = sim_event_schedule(sim_time_now_ns() + 20000000, [](void*) { cancelled_ran = true; }, nullptr);
        EXPECT_NE(id, 0u);
        sim_event_cancel(id);
        sim_irq_raise(kRxIrq);
        sim_irq_clear(kRxIrq);   // may come before or after the CPU took the raise
        sim_irq_raise(kRxIrq);
        while(handled == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        sim_kernel_end(SimKernelEndHalted, "ended from outside");
    });
    SimKernelEnd end = run();
    outside.join();
    EXPECT_EQ(end, SimKernelEndHalted);
    EXPECT_STREQ(sim_kernel_end_message(), "ended from outside");
    EXPECT_GE(handled, 1);
    EXPECT_LE(handled, 2);
    EXPECT_FALSE(cancelled_ran) << "cancelled from outside before it fell due";
}
