// Processor reset and jumps, and the co-processor's reset line.
#pragma once
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    YoraHalCortexJumpSystemMemory = 0,  // the chip's own bootloader at 0x0BF90000
    YoraHalCortexJumpSRAM = 1,
    YoraHalCortexJumpFlash = 2,
} YoraHalCortexJump;

void yora_hal_power_reset(void) __attribute__((noreturn));
void yora_hal_cortex_system_reset(void) __attribute__((noreturn));
// Leaves this image for the target's reset handler; returning is fatal ("Jump failed").
void yora_hal_cortex_jump(YoraHalCortexJump jump_type) __attribute__((noreturn));

// Pulses the co-processor's reset for 20 ms; with `to_dfu` its SWO line is
// held low across the pulse and 150 ms after, so it starts its bootloader.
void yora_hal_power_reset_917(bool to_dfu);

#ifdef __cplusplus
}
#endif
