// Processor reset.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void yora_hal_power_reset(void) __attribute__((noreturn));
void yora_hal_cortex_system_reset(void) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
