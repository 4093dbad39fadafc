// The debug connection: whether a debugger is attached, keeping it alive in
// low-power modes, and the final halt after a crash.
#pragma once
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// The processor's debug-enable status.
bool yora_hal_debug_is_attached(void);
void yora_hal_debug_enable(void);
void yora_hal_debug_disable(void);
// Stops the device for good: a breakpoint and wait-for-interrupt with a
// debugger attached, wait-for-interrupt alone without.
void yora_hal_debug_halt(bool debugger_attached) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
