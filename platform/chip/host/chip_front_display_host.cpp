#include "chip_front_display_host.h"

#include <vector>

#include "chip_led_scan.h"
#include "chip_octospi.h"
#include "sim_device.h"
#include "sim_kernel.h"

namespace {

constexpr SimTimeNs kByteNs = 200;
constexpr SimTimeNs kAccessNs = 25;
constexpr SimTimeNs kSlotNs = 18'000;
constexpr SimTimeNs kCycleNs = 24 * kSlotNs;
constexpr SimTimeNs kCompareNs = 17'000;  // count 170 of 180
constexpr uint32_t kDmaIrq = 84;          // GPDMA1 channel 11
constexpr uint32_t kScanIrq = 48;         // TIM5

struct State {
    LedChainModel* chain = nullptr;
    bool octospi_on = false;
    void (*dma_handler)() = nullptr;
    const uint8_t* source = nullptr;
    size_t size = 0;
    bool dma_busy = false;
    SimEventId dma_event = 0;
    const volatile uint8_t* table = nullptr;
    bool scan_running = false;
    SimTimeNs scan_started = 0;
    void (*sync_handler)() = nullptr;
    SimEventId sync_event = 0;
    uint64_t uploads = 0;
    // Bytes written but not yet handed over: while the FIFO never runs dry
    // the clock runs on and LE keeps its level from byte to byte; once it
    // does, the lines fall idle and a command being counted ends.
    std::vector<uint8_t> run;
    SimTimeNs run_end_at = 0;
};

State st;

constexpr size_t kFifoBytes = 32;

void flush_run() {
    if(st.chain && !st.run.empty()) led_chain_model_receive(st.chain, st.run.data(), st.run.size());
    st.run.clear();
}

void dma_irq() {
    if(st.dma_handler) st.dma_handler();
}

void dma_done(void*) {
    st.dma_event = 0;
    // The bytes have all left by now, right behind what was written before;
    // the chain sees them as one run.
    st.run.insert(st.run.end(), st.source, st.source + st.size);
    flush_run();
    st.dma_busy = false;
    st.uploads++;
    sim_irq_raise(kDmaIrq);
}

void scan_irq() {
    void (*handler)() = st.sync_handler;
    st.sync_handler = nullptr;
    if(handler) handler();
}

void sync_due(void*) {
    st.sync_event = 0;
    sim_irq_raise(kScanIrq);
}

}  // namespace

void chip_front_display_host_attach(LedChainModel* chain) { st.chain = chain; }

void chip_front_display_host_reset() {
    if(st.dma_event) sim_event_cancel(st.dma_event);
    if(st.sync_event) sim_event_cancel(st.sync_event);
    st = State{};
}

const volatile uint8_t* chip_front_display_host_scan_table() { return st.table; }
bool chip_front_display_host_scan_running() { return st.scan_running; }
uint64_t chip_front_display_host_uploads() { return st.uploads; }

extern "C" {

void chip_octospi1_setup(void) {
    sim_time_spend_ns(10 * kAccessNs);
    if(st.octospi_on) {
        sim_kernel_end(SimKernelEndCrashed, "OCTOSPI1 clock turned on while on");
        return;
    }
    st.octospi_on = true;
    sim_irq_attach(kDmaIrq, "GPDMA1_Channel11", dma_irq);
}

void chip_octospi1_teardown(void) {
    // Gating off a clock that is already off is the chip layer's fatal
    // clock-state check.
    if(!st.octospi_on) {
        sim_kernel_end(SimKernelEndCrashed, "OCTOSPI1 clock turned off while off");
        return;
    }
    flush_run();
    if(st.dma_event) sim_event_cancel(st.dma_event);
    st.dma_event = 0;
    st.dma_busy = false;
    st.octospi_on = false;
}

void chip_octospi1_write_byte(uint8_t byte) {
    sim_time_spend_ns(kAccessNs);
    if(!st.octospi_on || st.dma_busy) return;
    if(!st.run.empty() && sim_time_now_ns() >= st.run_end_at) flush_run();
    const SimTimeNs from = st.run_end_at > sim_time_now_ns() ? st.run_end_at : sim_time_now_ns();
    st.run_end_at = from + kByteNs;
    st.run.push_back(byte);
    // A full FIFO holds the writer until a byte has left.
    const SimTimeNs room_at = st.run_end_at - kFifoBytes * kByteNs;
    if(room_at > sim_time_now_ns() && st.run_end_at > kFifoBytes * kByteNs) sim_time_spend_ns(room_at - sim_time_now_ns());
}

void chip_octospi1_dma_set_complete_handler(void (*handler)(void)) { st.dma_handler = handler; }

void chip_octospi1_dma_load(const uint8_t* source, size_t size) {
    sim_time_spend_ns(5 * kAccessNs);
    st.source = source;
    st.size = size;
}

void chip_octospi1_dma_enable(void) {
    if(!st.octospi_on || st.dma_busy || !st.source) return;
    st.dma_busy = true;
    if(!st.run.empty() && sim_time_now_ns() >= st.run_end_at) flush_run();
    const SimTimeNs from = st.run_end_at > sim_time_now_ns() ? st.run_end_at : sim_time_now_ns();
    st.dma_event = sim_event_schedule(from + st.size * kByteNs, dma_done, nullptr);
}

bool chip_octospi1_dma_busy(void) {
    sim_time_spend_ns(kAccessNs);
    return st.dma_busy;
}

void chip_led_scan_setup(const volatile uint8_t* table) {
    sim_time_spend_ns(20 * kAccessNs);
    st.table = table;
    sim_irq_attach(kScanIrq, "TIM5", scan_irq);
}

void chip_led_scan_teardown(void) {
    if(st.sync_event) sim_event_cancel(st.sync_event);
    st.sync_event = 0;
    st.sync_handler = nullptr;
    st.scan_running = false;
    st.table = nullptr;
}

void chip_led_scan_timer_start(void) {
    st.scan_running = true;
    st.scan_started = sim_time_now_ns();
}

void chip_led_scan_sync_arm(void (*handler)(void)) {
    if(!st.scan_running || st.sync_event) return;
    st.sync_handler = handler;
    const SimTimeNs into = (sim_time_now_ns() - st.scan_started) % kCycleNs;
    const SimTimeNs cycle_end = sim_time_now_ns() + (kCycleNs - into);
    st.sync_event = sim_event_schedule(cycle_end + kCompareNs, sync_due, nullptr);
}

}  // extern "C"
