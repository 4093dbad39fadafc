// Host side of the clock controller (chip_rcc.h): a model of the registers
// the clock set-up drives. An oscillator, PLL1 or the voltage step reports
// ready once switched on; the system clock switch follows SW; a crystal
// configured dead never becomes ready.
#pragma once
#include <cstdint>

#include "chip_rcc.h"

struct ChipRccHostConfig {
    bool hse_dead = false;   // the 16 MHz crystal never starts
};

void chip_rcc_host_configure(const ChipRccHostConfig& config);
// Reset values (MSIS at 4 MHz, everything else off); sim_kernel_reset does not
// call it: a test or the simulator does before a boot.
void chip_rcc_host_reset();
uint32_t chip_rcc_host_core_clock_hz();
bool chip_rcc_host_systick_interrupt();
