// The chip's external-interrupt controller for the sixteen pin lines: which
// port each line follows, its edges, its interrupt mask and pending edges.
// On the target these are the EXTI registers and the sixteen EXTI vectors;
// on the host (platform/chip/host) an edge on an input pin (a model changing
// the level it puts there) becomes pending and, when the line is enabled,
// raises interrupt 11 + line.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "chip_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CHIP_EXTI_LINE_COUNT 16u
#define CHIP_EXTI_FIRST_IRQ 11u

// Line `line` (= pin number) follows that pin of one port.
void chip_exti_route(uint32_t line, ChipGpioPort port);
ChipGpioPort chip_exti_routed_port(uint32_t line);
void chip_exti_set_triggers(uint32_t line, bool rising, bool falling);
void chip_exti_set_event_mask(uint32_t line, bool enabled);
void chip_exti_set_interrupt_mask(uint32_t line, bool enabled);
bool chip_exti_interrupt_enabled(uint32_t line);
// Pending edges: bit 0 rising, bit 1 falling; clear takes the same bits.
uint32_t chip_exti_pending(uint32_t line);
void chip_exti_clear_pending(uint32_t line, uint32_t edges);

// What the sixteen line interrupts call, with their line number.
void chip_exti_set_handler(void (*handler)(uint32_t line));

#ifdef __cplusplus
}
#endif
