// The processor's cycle counter, apart from the bring-up so that code timing
// itself does not pull the whole board in.
#include "chip_core.h"
#include "yora_hal.h"

extern "C" {

uint32_t yora_hal_cpu_get_cycle_count(void) {
    return chip_core_cycle_count();
}

uint32_t yora_hal_cpu_get_cycles_per_us(void) {
    return chip_core_clock_hz() / 1000000U;
}

}  // extern "C"
