#include "chip_front_display_host.h"

#include <vector>

#include <cstdio>

#include "chip_gpio_host.h"
#include "chip_led_scan.h"
#include "chip_nvic.h"
#include "chip_octospi.h"
#include "chip_rcc_host.h"
#include "sim_device.h"
#include "sim_kernel.h"

namespace {

constexpr SimTimeNs kByteNs = 200;
constexpr SimTimeNs kAccessNs = 25;
constexpr SimTimeNs kSlotNs = 18'000;
constexpr SimTimeNs kCycleNs = 24 * kSlotNs;
constexpr SimTimeNs kCompareNs = 17'000;  // count 170 of 180
constexpr uint32_t kScanIrq = 48;         // TIM5
constexpr uint32_t kNoChannel = 0xFFFFFFFFu;
constexpr uint32_t kChannels = 16;

struct State {
    LedChainModel* chain = nullptr;
    bool octospi_on = false;
    uint32_t frame_channel = kNoChannel;
    bool frame_complete = false;  // the channel's complete flag
    const uint8_t* source = nullptr;
    size_t size = 0;
    bool dma_busy = false;
    SimEventId dma_event = 0;
    const volatile uint8_t* table = nullptr;
    uint32_t scan_channel = kNoChannel;
    bool scan_complete_irq = false;  // the scan channel's complete interrupt unmasked
    SimEventId cycle_event = 0;
    bool scan_running = false;
    SimTimeNs scan_started = 0;
    void (*sync_handler)() = nullptr;
    SimEventId sync_event = 0;
    uint64_t uploads = 0;
    uint64_t unrouted_bytes = 0;  // sent while a link pin was not in its alternate function
    // Bytes written but not yet handed over: while the FIFO never runs dry
    // the clock runs on and LE keeps its level from byte to byte; once it
    // does, the lines fall idle and a command being counted ends.
    std::vector<uint8_t> run;
    SimTimeNs run_end_at = 0;
};

State st;

constexpr size_t kFifoBytes = 32;

struct SignalPin {
    ChipGpioPort port;
    uint8_t pin;
    uint8_t alternate;
};
// SDI, LE and DCLK on OCTOSPI1; GCLK (TIM8), the row latch (TIM5) and the
// row register's clock and data (SPI2).
constexpr SignalPin kLinkPins[] = {{ChipGpioPortB, 1, 10}, {ChipGpioPortB, 0, 10}, {ChipGpioPortB, 10, 10}};
constexpr SignalPin kScanPins[] = {
    {ChipGpioPortB, 2, 3}, {ChipGpioPortA, 1, 2}, {ChipGpioPortB, 13, 5}, {ChipGpioPortC, 1, 3}};

// A peripheral's signal reaches its pin only in the pin's alternate function.
template <size_t N>
bool routed(const SignalPin (&pins)[N]) {
    for(const SignalPin& p : pins) {
        if(chip_gpio_host_mode(p.port, p.pin) != ChipGpioModeAlternate ||
           chip_gpio_host_alternate(p.port, p.pin) != p.alternate)
            return false;
    }
    return true;
}

// TIM5, TIM8 and SPI2 each clocked and out of reset in the clock controller:
// without all three there are no row slots, no grey-scale bursts and no row
// codes, so the scan does not run.
struct ScanBus {
    uint32_t rstr_offset;
    uint32_t bit;
};
constexpr ScanBus kScanBuses[] = {{CHIP_RCC_APB1RSTR1, 3}, {CHIP_RCC_APB2RSTR, 13}, {CHIP_RCC_APB1RSTR1, 14}};

bool scan_clocked() {
    for(const ScanBus& b : kScanBuses) {
        const uint32_t mask = 1u << b.bit;
        if(!(chip_rcc_host_register(b.rstr_offset + CHIP_RCC_ENR_FROM_RSTR) & mask) ||
           (chip_rcc_host_register(b.rstr_offset) & mask))
            return false;
    }
    return true;
}

void flush_run() {
    if(st.chain && !st.run.empty()) {
        if(routed(kLinkPins)) {
            led_chain_model_receive(st.chain, st.run.data(), st.run.size());
        } else {
            st.unrouted_bytes += st.run.size();
        }
    }
    st.run.clear();
}

}  // namespace

// Who hands out the channels: the board's allocator, when the program has
// one (weak: a program without the board checks nothing).
extern "C" __attribute__((weak)) bool yora_hal_dma_gpdma_channel_is_allocated(uint32_t channel);

namespace {

// GPDMA1 channels 0-7 raise lines 29-36, channels 8-15 lines 80-87.
uint32_t channel_line(uint32_t channel) { return channel < 8 ? 29 + channel : 72 + channel; }

// The run ends from inside the device's thread, which is not unwound: the
// reason goes through a fixed buffer, not the heap.
char crash_reason[128];

void crash_channel(uint32_t channel, const char* use, const char* what) {
    std::snprintf(crash_reason, sizeof(crash_reason), "GPDMA1 channel %u (%s) %s", unsigned(channel), use, what);
    sim_kernel_end(SimKernelEndCrashed, crash_reason);
}

// A channel is only programmed while its owner holds it from the board, and
// the frame and the scan never share one.
bool channel_usable(uint32_t channel, uint32_t other, const char* use) {
    if(channel >= kChannels) {
        std::snprintf(crash_reason, sizeof(crash_reason), "no GPDMA1 channel given for the %s", use);
        sim_kernel_end(SimKernelEndCrashed, crash_reason);
        return false;
    }
    if(yora_hal_dma_gpdma_channel_is_allocated && !yora_hal_dma_gpdma_channel_is_allocated(channel)) {
        crash_channel(channel, use, "programmed but not handed out by the board");
        return false;
    }
    if(channel == other) {
        crash_channel(channel, use, "already programmed by the other front display unit");
        return false;
    }
    return true;
}

// The channel's interrupt goes to the board's slot of that channel; a line
// nobody enabled would leave the transfer unreported for ever.
void raise_channel(uint32_t channel, const char* use) {
    const uint32_t line = channel_line(channel);
    if(!chip_nvic_is_enabled(line)) {
        crash_channel(channel, use, "completed with its interrupt line off");
        return;
    }
    sim_irq_raise(line);
}

void dma_done(void*) {
    st.dma_event = 0;
    // The bytes have all left by now, right behind what was written before;
    // the chain sees them as one run.
    st.run.insert(st.run.end(), st.source, st.source + st.size);
    flush_run();
    st.dma_busy = false;
    st.uploads++;
    st.frame_complete = true;
    raise_channel(st.frame_channel, "frame");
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

SimTimeNs cycle_end_after(SimTimeNs now) {
    const SimTimeNs into = (now - st.scan_started) % kCycleNs;
    return now + (kCycleNs - into);
}

// The 24th row code has gone out: the scan channel's block is complete.
void cycle_done(void*) {
    st.cycle_event = 0;
    if(!st.scan_complete_irq) return;
    // Gated off, the scan stands still with the interrupt still unmasked: the
    // cycle ends once the clocks are back.
    if(!scan_clocked()) {
        st.cycle_event = sim_event_schedule(sim_time_now_ns() + kCycleNs, cycle_done, nullptr);
        return;
    }
    raise_channel(st.scan_channel, "scan");
}

}  // namespace

void chip_front_display_host_attach(LedChainModel* chain) { st.chain = chain; }

void chip_front_display_host_reset() {
    if(st.dma_event) sim_event_cancel(st.dma_event);
    if(st.sync_event) sim_event_cancel(st.sync_event);
    if(st.cycle_event) sim_event_cancel(st.cycle_event);
    st = State{};
}

const volatile uint8_t* chip_front_display_host_scan_table() { return routed(kScanPins) ? st.table : nullptr; }
uint64_t chip_front_display_host_unrouted_bytes() { return st.unrouted_bytes; }
bool chip_front_display_host_scan_running() { return st.scan_running && scan_clocked(); }
uint64_t chip_front_display_host_uploads() { return st.uploads; }

extern "C" {

void chip_octospi1_setup(void) {
    sim_time_spend_ns(10 * kAccessNs);
    if(st.octospi_on) {
        sim_kernel_end(SimKernelEndCrashed, "OCTOSPI1 clock turned on while on");
        return;
    }
    st.octospi_on = true;
    st.frame_channel = kNoChannel;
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
    st.frame_complete = false;
    st.frame_channel = kNoChannel;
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

void chip_octospi1_dma_set_channel(uint32_t channel) { st.frame_channel = channel; }

bool chip_octospi1_dma_take_complete(void) {
    sim_time_spend_ns(2 * kAccessNs);
    const bool complete = st.frame_complete;
    st.frame_complete = false;
    return complete;
}

void chip_octospi1_dma_load(const uint8_t* source, size_t size) {
    sim_time_spend_ns(5 * kAccessNs);
    if(!channel_usable(st.frame_channel, st.scan_channel, "frame")) return;
    st.frame_complete = false;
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

void chip_led_scan_setup(const volatile uint8_t* table, uint32_t dma_channel) {
    sim_time_spend_ns(20 * kAccessNs);
    if(!channel_usable(dma_channel, st.frame_channel, "scan")) return;
    st.scan_channel = dma_channel;
    st.table = table;
    sim_irq_attach(kScanIrq, "TIM5", scan_irq);
}

void chip_led_scan_teardown(void) {
    if(st.sync_event) sim_event_cancel(st.sync_event);
    if(st.cycle_event) sim_event_cancel(st.cycle_event);
    st.sync_event = 0;
    st.cycle_event = 0;
    st.sync_handler = nullptr;
    st.scan_complete_irq = false;
    st.scan_running = false;
    st.scan_channel = kNoChannel;
    st.table = nullptr;
}

void chip_led_scan_timer_start(void) {
    if(!scan_clocked()) return;
    st.scan_running = true;
    st.scan_started = sim_time_now_ns();
}

void chip_led_scan_sync_arm(void (*handler)(void)) {
    if(!st.scan_running || st.sync_event || st.cycle_event) return;
    st.sync_handler = handler;
    st.scan_complete_irq = true;
    // Only the armed cycle's end matters: the model wakes for that one.
    st.cycle_event = sim_event_schedule(cycle_end_after(sim_time_now_ns()), cycle_done, nullptr);
}

void chip_led_scan_dma_cycle_end(void) {
    sim_time_spend_ns(4 * kAccessNs);
    if(!st.scan_complete_irq) return;
    st.scan_complete_irq = false;
    // The compare of the cycle that has just begun.
    const SimTimeNs cycle_start = cycle_end_after(sim_time_now_ns()) - kCycleNs;
    st.sync_event = sim_event_schedule(cycle_start + kCompareNs, sync_due, nullptr);
}

}  // extern "C"
