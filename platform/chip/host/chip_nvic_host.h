// Host side of the interrupt controller (chip_nvic.h): the wiring from a
// peripheral model's interrupt line to the image's handler, and faults a
// model reports.
//
// A peripheral's host back end raises its line with sim_irq_raise as before;
// the controller delivers it to the image's dispatcher only while the line is
// enabled and otherwise keeps it pending until the enable, as the chip's NVIC
// does. A level-triggered source tells the controller how to read its level,
// so a line still asserted after its handler is taken again.
#pragma once
#include <cstdint>

#include "chip_nvic.h"

// Names the line (for the trace and the crash report's fallback) and gives
// its level, or null for a pulse source. Wiring, kept across runs.
void chip_nvic_host_connect(uint32_t line, const char* name, bool (*asserted)(void));
// A line whose vector is its own handler (the pin lines'), attached by its
// model: enabling it keeps its enable and priority here and leaves the
// handler alone.
void chip_nvic_host_own_vector(uint32_t line);

// Takes the non-maskable interrupt at once (the clock security system's).
void chip_nvic_host_nmi();

// Takes a fault at once, whatever the mask: exception 3 (HardFault) to 6
// (UsageFault) with the fault status the handler will read. Does not return
// when the handler crashes, as the board's handlers do.
void chip_nvic_host_fault(uint32_t exception_number, const ChipNvicFaultStatus& status);

// Forgets enables, priorities, pending latches and fault status (power-on);
// sim_kernel_reset calls it.
void chip_nvic_host_reset();
