/*
 * Turns pin level changes into external interrupts on the simulated CPU. A change on the routed
 * port is matched against the line's triggers, recorded as pending and, if the line is unmasked,
 * raised as an interrupt. The interrupt then calls the one shared handler with the line number.
 */
#include "chip_exti_host.h"

#include <utility>

#include "chip_exti.h"
#include "chip_nvic_host.h"
#include "sim_device.h"

namespace {

struct Line {
    ChipGpioPort port = ChipGpioPortA;
    bool rising = false;
    bool falling = false;
    bool enabled = false;
    uint32_t pending = 0;
};

Line lines[CHIP_EXTI_LINE_COUNT];
void (*exti_handler)(uint32_t) = nullptr;

// The attached function takes no argument, so the line number is baked in as a template parameter.
// The null check covers interrupts arriving after a reset dropped the handler.
template <uint32_t L>
void line_irq() {
    if(exti_handler) exti_handler(L);
}

template <uint32_t... L>
void attach_all(std::integer_sequence<uint32_t, L...>) {
    ((sim_irq_attach(CHIP_EXTI_FIRST_IRQ + L, "EXTI", line_irq<L>)), ...);
}

const bool own_vectors = [] {
    for(uint32_t line = 0; line < CHIP_EXTI_LINE_COUNT; ++line) chip_nvic_host_own_vector(CHIP_EXTI_FIRST_IRQ + line);
    return true;
}();

}  // namespace

void chip_exti_host_level_changed(ChipGpioPort port, uint8_t pin, bool high) {
    Line& l = lines[pin];
    if(l.port != port) return;
    // Bit 0 means rising, bit 1 falling. A rising-only line going low gives 0 and leaves nothing
    // pending.
    const uint32_t edge = high ? (l.rising ? 1u : 0u) : (l.falling ? 2u : 0u);
    if(!edge) return;
    // Recorded before the mask is checked, so an edge on a masked line waits for unmasking.
    l.pending |= edge;
    if(l.enabled) sim_irq_raise(CHIP_EXTI_FIRST_IRQ + pin);
}

void chip_exti_host_reset() {
    for(auto& line : lines) line = Line{};
    exti_handler = nullptr;
}

extern "C" {

void chip_exti_route(uint32_t line, ChipGpioPort port) { lines[line].port = port; }
ChipGpioPort chip_exti_routed_port(uint32_t line) { return lines[line].port; }
void chip_exti_set_triggers(uint32_t line, bool rising, bool falling) {
    lines[line].rising = rising;
    lines[line].falling = falling;
}
void chip_exti_set_event_mask(uint32_t, bool) {}
void chip_exti_set_interrupt_mask(uint32_t line, bool enabled) {
    lines[line].enabled = enabled;
    if(enabled && lines[line].pending) sim_irq_raise(CHIP_EXTI_FIRST_IRQ + line);
}
bool chip_exti_interrupt_enabled(uint32_t line) { return lines[line].enabled; }
uint32_t chip_exti_pending(uint32_t line) { return lines[line].pending; }
// Clears just the given edges: pending 3 with edges 1 leaves 2.
void chip_exti_clear_pending(uint32_t line, uint32_t edges) { lines[line].pending &= ~edges; }

void chip_exti_set_handler(void (*handler)(uint32_t line)) {
    exti_handler = handler;
    attach_all(std::make_integer_sequence<uint32_t, CHIP_EXTI_LINE_COUNT>{});
}

}  // extern "C"
