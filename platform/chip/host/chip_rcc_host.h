// Host side of the clock controller (chip_rcc.h): a model of the registers
// the clock set-up drives. An oscillator, PLL1 or the voltage step reports
// ready once switched on; the system clock switch follows SW; a crystal
// configured dead never becomes ready. A peripheral model may watch its bits
// in the reset and clock-enable registers, so that gating or resetting it
// through the clock controller does to it what the chip would.
#pragma once
#include <cstdint>

#include "chip_rcc.h"
#include "sim_device.h"

struct ChipRccHostConfig {
    bool hse_dead = false;   // the 16 MHz crystal never starts
    // 0: never. Otherwise the crystal stops at this device time; with the
    // clock security system on, the chip falls back to MSIS, flags the
    // failure and raises the NMI.
    SimTimeNs hse_fails_at_ns = 0;
};

void chip_rcc_host_configure(const ChipRccHostConfig& config);
// Reset values (MSIS at 4 MHz, everything else off); sim_kernel_reset does not
// call it: a test or the simulator does before a boot. Watchers stay, and
// those whose clock was on are told it stopped.
void chip_rcc_host_reset();
// A clock controller register as it stands, without device time, for tests
// and for a model bound after its bits were set.
uint32_t chip_rcc_host_register(uint32_t offset);
uint32_t chip_rcc_host_core_clock_hz();
bool chip_rcc_host_systick_interrupt();

// A peripheral's bit in a group: rstr_offset is the group's reset register
// (CHIP_RCC_AHB1RSTR...), its enable register is CHIP_RCC_ENR_FROM_RSTR above.
// clock(context, on) follows the enable bit; reset(context) is called when
// the reset bit is set.
struct ChipRccHostWatch {
    uint32_t rstr_offset;
    uint32_t bit;
    void (*clock)(void* context, bool on);
    void (*reset)(void* context);
    void* context;
};
void chip_rcc_host_watch(const ChipRccHostWatch& watch);
