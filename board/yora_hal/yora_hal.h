// Board bring-up: early set-up from main before the scheduler, full set-up
// on "Init".
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void yora_hal_init_early(void);
void yora_hal_init(void);
// Undoes the early set-up before leaving the image.
void yora_hal_deinit_early(void);

uint32_t yora_hal_cpu_get_cycle_count(void);
uint32_t yora_hal_cpu_get_cycles_per_us(void);

// True once the scheduler came back because the run is over: on the
// simulated device a finished run returns from the scheduler; on the chip
// nothing does, so there it is always false.
bool yora_hal_run_has_ended(void);

#ifdef __cplusplus
}
#endif
