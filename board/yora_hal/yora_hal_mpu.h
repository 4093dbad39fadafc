// Memory protection: a read-only, never-executed first megabyte so a write or
// a call through a null pointer faults, the backup SRAM as data, and a
// 32-byte read-only guard at the running task's stack base so a stack
// overflowing downwards faults on its first write into it.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// From the early set-up: attributes, regions 0 and 2, the unit on.
void yora_hal_mpu_init(void);
// Called by the kernel on every task switch with the task's stack base.
void yora_hal_mpu_set_stack_protection(uint32_t* stack_pointer);

#ifdef __cplusplus
}
#endif
