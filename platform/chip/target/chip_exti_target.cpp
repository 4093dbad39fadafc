// EXTI on the Cortex-M33: the routing, trigger, mask and pending registers,
// and the sixteen line vectors, which call the board's handler.
#include "chip_exti.h"

namespace {

// Turns pin edges into calls of one shared handler. A line is routed to a port, given its edges
// and unmasked; its vector then passes the line number to the function stored by
// chip_exti_set_handler. The vectors leave the pending bits alone, so the handler must see to
// chip_exti_clear_pending, or the interrupt fires again.
constexpr uint32_t kExtiBase = 0x46022000u;
constexpr uint32_t kRtsr1 = 0x00u, kFtsr1 = 0x04u, kRpr1 = 0x0Cu, kFpr1 = 0x10u, kExticr1 = 0x60u, kImr1 = 0x80u,
                   kEmr1 = 0x84u;

void (*exti_handler)(uint32_t) = nullptr;

volatile uint32_t* reg(uint32_t offset) { return reinterpret_cast<volatile uint32_t*>(kExtiBase + offset); }

void set_bit(uint32_t offset, uint32_t bit, bool on) {
    if(on) {
        *reg(offset) |= 1u << bit;
    } else {
        *reg(offset) &= ~(1u << bit);
    }
}

}  // namespace

extern "C" {

void chip_exti_route(uint32_t line, ChipGpioPort port) {
    volatile uint32_t* r = reg(kExticr1 + (line / 4u) * 4u);
    const uint32_t shift = (line % 4u) * 8u;
    *r = (*r & ~(0xFFu << shift)) | (uint32_t(port) << shift);
}
ChipGpioPort chip_exti_routed_port(uint32_t line) {
    return ChipGpioPort((*reg(kExticr1 + (line / 4u) * 4u) >> ((line % 4u) * 8u)) & 0xFFu);
}
void chip_exti_set_triggers(uint32_t line, bool rising, bool falling) {
    set_bit(kRtsr1, line, rising);
    set_bit(kFtsr1, line, falling);
}
void chip_exti_set_event_mask(uint32_t line, bool enabled) { set_bit(kEmr1, line, enabled); }
void chip_exti_set_interrupt_mask(uint32_t line, bool enabled) { set_bit(kImr1, line, enabled); }
bool chip_exti_interrupt_enabled(uint32_t line) { return (*reg(kImr1) >> line) & 1u; }
uint32_t chip_exti_pending(uint32_t line) {
    // Bit 0 is the rising edge and bit 1 the falling one, so 3 means both; chip_exti_clear_pending
    // takes the same encoding.
    return ((*reg(kRpr1) >> line) & 1u) | (((*reg(kFpr1) >> line) & 1u) << 1);
}
void chip_exti_clear_pending(uint32_t line, uint32_t edges) {
    // Writing 1 clears, so a plain write spares the other lines; a read-modify-write would clear
    // their pending edges too.
    if(edges & 1u) *reg(kRpr1) = 1u << line;
    if(edges & 2u) *reg(kFpr1) = 1u << line;
}
void chip_exti_set_handler(void (*handler)(uint32_t line)) { exti_handler = handler; }

#define CHIP_EXTI_VECTOR(n) \
    void EXTI##n##_IRQHandler(void) { if(exti_handler) exti_handler(n); }
CHIP_EXTI_VECTOR(0) CHIP_EXTI_VECTOR(1) CHIP_EXTI_VECTOR(2) CHIP_EXTI_VECTOR(3)
CHIP_EXTI_VECTOR(4) CHIP_EXTI_VECTOR(5) CHIP_EXTI_VECTOR(6) CHIP_EXTI_VECTOR(7)
CHIP_EXTI_VECTOR(8) CHIP_EXTI_VECTOR(9) CHIP_EXTI_VECTOR(10) CHIP_EXTI_VECTOR(11)
CHIP_EXTI_VECTOR(12) CHIP_EXTI_VECTOR(13) CHIP_EXTI_VECTOR(14) CHIP_EXTI_VECTOR(15)

}  // extern "C"
