/*
 * Carries register accesses for six serial ports to their USART models on simulated time. Clock
 * controller callbacks switch a port's bus clock, and until it is on, reads give 0 and writes are
 * dropped. Each access first spends its time, then looks up the model and passes it the current
 * time. Status reads also remember what they saw, so that a polling loop can jump ahead to the
 * next transmit change.
 */
#include "chip_usart_host.h"

#include <cstdio>
#include <cstdlib>

#include "chip_core.h"
#include "console_model.h"
#include "chip_nvic_host.h"
#include "chip_rcc_host.h"
#include "sim_device.h"

namespace {

constexpr uint32_t kIrqLines[ChipUsartCount] = {61, 62, 63, 64, 65, 126};
constexpr const char* kNames[ChipUsartCount] = {"USART1", "USART2", "USART3", "UART4", "UART5", "USART6"};
// A long wait is taken in steps of at most this, like a driver's own loop.
constexpr SimTimeNs kLongestSpinStepNs = 1'000'000;

struct Port {
    UsartModel* attached = nullptr;
    UsartModel* own = nullptr;
    SimTimeNs own_last_used = 0;  // device time went back: a new run, a fresh model
    uint32_t clock_selection = 0;
    bool bus_clock = false;
    uint32_t last_status = 0;
    // Starts true so that the first status read is not taken for a repeated poll.
    bool written_since_status = true;
};

Port ports[ChipUsartCount];
SimTimeNs access_ns = 50;

void console_receive(void*, const uint8_t* data, size_t size) { console_model_receive(data, size); }

Port& port_of(ChipUsart port) {
    // The unsigned cast makes a negative port fail the range check too.
    if(unsigned(port) >= ChipUsartCount) {
        std::fprintf(stderr, "chip_usart: no port %d\n", int(port));
        std::abort();
    }
    return ports[port];
}

UsartModel* model_of(ChipUsart id) {
    Port& p = port_of(id);
    if(p.attached) return p.attached;
    const SimTimeNs now = sim_time_now_ns();
    // For example, last used at 5000 ns and now at 200: the old model is freed, along with its
    // registers, and pointers to it from chip_usart_host_model() go stale.
    if(p.own && now < p.own_last_used) {
        usart_model_free(p.own);
        p.own = nullptr;
    }
    if(!p.own) p.own = usart_model_alloc(chip_usart_host_port_config(id));
    p.own_last_used = now;
    return p.own;
}

// The line is level-sensitive: a source still active enters again.
template <ChipUsart id>
bool irq_asserted() {
    return usart_model_irq_active(model_of(id), sim_time_now_ns());
}

// These functions take no context, so each port needs its own instantiation. They look the model
// up on each call and so follow a later attach.
constexpr bool (*kLevels[ChipUsartCount])(void) = {irq_asserted<ChipUsart1>, irq_asserted<ChipUsart2>,
                                                    irq_asserted<ChipUsart3>, irq_asserted<ChipUart4>,
                                                    irq_asserted<ChipUart5>,  irq_asserted<ChipUsart6>};

// Each port's bus clock and reset bit in the clock controller, in ChipUsart order.
struct Gate {
    uint32_t rstr;
    uint32_t bit;
};
constexpr Gate kGates[ChipUsartCount] = {{CHIP_RCC_APB2RSTR, 14},  {CHIP_RCC_APB1RSTR1, 17}, {CHIP_RCC_APB1RSTR1, 18},
                                         {CHIP_RCC_APB1RSTR1, 19}, {CHIP_RCC_APB1RSTR1, 20}, {CHIP_RCC_APB1RSTR1, 25}};

void bus_clock(void* context, bool on) {
    // context has to point into ports, since the index comes from the pointer difference.
    // Switching off only blocks register access; the line stays connected.
    const auto id = ChipUsart(static_cast<Port*>(context) - ports);
    ports[id].bus_clock = on;
    // A clocked port's line reaches the interrupt controller.
    if(on) chip_nvic_host_connect(kIrqLines[id], kNames[id], kLevels[id]);
}

void bus_reset(void* context) {
    usart_model_reset(model_of(ChipUsart(static_cast<Port*>(context) - ports)), sim_time_now_ns());
}

const bool watched = [] {
    for(int id = 0; id < ChipUsartCount; ++id) {
        chip_rcc_host_watch({kGates[id].rstr, kGates[id].bit, bus_clock, bus_reset, &ports[id]});
    }
    return true;
}();

}  // namespace

UsartModelConfig chip_usart_host_port_config(ChipUsart port) {
    UsartModelConfig config;
    config.name = kNames[port];
    config.irq_line = kIrqLines[port];
    if(port == ChipUsart6) config.peer = UsartModelPeer{console_receive, nullptr};
    return config;
}

void chip_usart_host_attach(ChipUsart port, UsartModel* model) { port_of(port).attached = model; }
UsartModel* chip_usart_host_model(ChipUsart port) { return model_of(port); }
uint32_t chip_usart_host_clock_selection(ChipUsart port) { return port_of(port).clock_selection; }
bool chip_usart_host_bus_clock(ChipUsart port) { return port_of(port).bus_clock; }
void chip_usart_host_set_access_ns(SimTimeNs ns) { access_ns = ns; }

extern "C" uint32_t chip_usart_reg_read(ChipUsart port, uint32_t offset) {
    sim_time_spend_ns(access_ns);
    if(!port_of(port).bus_clock) return 0;
    UsartModel* m = model_of(port);
    const uint32_t value = usart_model_read(m, offset, sim_time_now_ns());
    if(offset != CHIP_USART_ISR) return value;
    Port& p = port_of(port);
    // A full FIFO is waited on at once; an unchanged status read is a poll.
    const bool full = !(value & CHIP_USART_ISR_TXFNF);
    // Only a repeat counts: the same value as last time, no register write in between, and
    // transmission still incomplete.
    const bool polling_completion =
        !(value & CHIP_USART_ISR_TC) && value == p.last_status && !p.written_since_status;
    p.last_status = value;
    p.written_since_status = false;
    // Inside a handler time is not moved ahead; only the access itself is charged.
    if((full || polling_completion) && chip_core_active_exception() == 0) {
        const SimTimeNs now = sim_time_now_ns();
        const SimTimeNs change = usart_model_tx_next_change_ns(m, now);
        // A change 3 ms ahead moves time by 1 ms and leaves the rest to later polls; one 200 us
        // ahead is reached in one step. The value returned was read before this wait, so the
        // caller has to read again to see the change.
        if(change > now) sim_time_spend_ns(change - now < kLongestSpinStepNs ? change - now : kLongestSpinStepNs);
    }
    return value;
}

extern "C" void chip_usart_reg_write(ChipUsart port, uint32_t offset, uint32_t value) {
    sim_time_spend_ns(access_ns);
    if(!port_of(port).bus_clock) return;
    port_of(port).written_since_status = true;
    usart_model_write(model_of(port), offset, value, sim_time_now_ns());
}

extern "C" void chip_usart_clock_select(ChipUsart port, uint32_t selection) {
    port_of(port).clock_selection = selection;
}

// port_of() is called for its range check alone; the selected clock does not change the result.
extern "C" uint32_t chip_usart_kernel_clock_hz(ChipUsart port) {
    (void)port_of(port);
    return 160'000'000;
}

