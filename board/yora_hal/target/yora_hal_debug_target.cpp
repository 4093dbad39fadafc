// The debug connection on the Cortex-M33 and the STM32U5's debug unit.
#include <stdint.h>

#include "chip_core.h"
#include "yora_hal_debug.h"

namespace {

// Debug halting control and status: C_DEBUGEN is bit 0.
volatile uint32_t* const kDhcsr = reinterpret_cast<volatile uint32_t*>(0xE000EDF0U);
// DBGMCU_CR: keep the debug connection in stop (bit 1) and standby (bit 2).
volatile uint32_t* const kDbgmcuCr = reinterpret_cast<volatile uint32_t*>(0xE0044004U);
constexpr uint32_t kDbgmcuLowPower = (1U << 1) | (1U << 2);

}  // namespace

extern "C" {

bool yora_hal_debug_is_attached(void) {
    return (*kDhcsr & 1U) != 0;
}

void yora_hal_debug_enable(void) {
    *kDbgmcuCr |= kDbgmcuLowPower;
}

void yora_hal_debug_disable(void) {
    *kDbgmcuCr &= ~kDbgmcuLowPower;
}

void yora_hal_debug_halt(bool debugger) {
    if(debugger) {
        for(;;) {
            __asm__ volatile("bkpt 0");
            chip_core_wait_for_interrupt();
        }
    }
    for(;;) chip_core_wait_for_interrupt();
}

}  // extern "C"
