// The Cortex-M33's memory protection unit (ARMv8-M, regions given by base and
// limit on 32-byte boundaries). On the target these are the MPU's registers;
// on the host (platform/chip/host/chip_mpu_host) the settings are kept for
// tests to read.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ChipMpuAccessReadWritePrivileged = 0,
    ChipMpuAccessReadWrite = 1,
    ChipMpuAccessReadOnlyPrivileged = 2,
    ChipMpuAccessReadOnly = 3,
} ChipMpuAccess;

typedef struct {
    uint32_t base;    // first byte, 32-byte aligned
    uint32_t limit;   // last byte (its 32-byte block is included)
    ChipMpuAccess access;
    bool execute_never;
    uint8_t attribute_index;   // 0..7, into the memory attributes
    bool enabled;
} ChipMpuRegion;

// Memory attribute `index` (MAIR encoding: 0x00 device nGnRnE, 0x44 normal
// non-cacheable, ...).
void chip_mpu_set_attribute(uint32_t index, uint8_t attribute);
// Sets a region; the region is off while its fields change, so no access
// meets a half-written region.
void chip_mpu_set_region(uint32_t number, const ChipMpuRegion* region);
ChipMpuRegion chip_mpu_get_region(uint32_t number);
// On with the default memory map as background for privileged code.
void chip_mpu_enable(void);
void chip_mpu_disable(void);

#ifdef __cplusplus
}
#endif
