/*
 * Programs the memory protection unit with two fixed regions and one guard that follows the
 * running task. The init turns the unit off while it fills the attributes and regions 0 and 2,
 * then on again; later calls rewrite only region 1, with the unit left on.
 */
#include "yora_hal_mpu.h"

#include <stdint.h>

#include "chip_mpu.h"
#include "log.h"

namespace {

constexpr uint32_t kRegionNullGuard = 0, kRegionStackGuard = 1, kRegionBackupSram = 2;
constexpr uint8_t kAttrDevice = 0x00, kAttrDeviceE = 0x04, kAttrNormalNonCacheable = 0x44;
// Regions name their memory type by this index, so the init must fill attribute 2.
constexpr uint8_t kIndexNormal = 2;
constexpr uint32_t kNullGuardSize = 0x100000;
constexpr uint32_t kBackupSramBase = 0x40036400, kBackupSramSize = 2048;
constexpr uint32_t kStackGuardSize = 32;

}  // namespace

extern "C" {

void yora_hal_mpu_init(void) {
    chip_mpu_disable();
    chip_mpu_set_attribute(0, kAttrDevice);
    chip_mpu_set_attribute(1, kAttrDeviceE);
    chip_mpu_set_attribute(kIndexNormal, kAttrNormalNonCacheable);
    const ChipMpuRegion null_guard = {0, kNullGuardSize - 1, ChipMpuAccessReadOnly, true, kIndexNormal, true};
    chip_mpu_set_region(kRegionNullGuard, &null_guard);
    // The end address is inclusive: 0x40036400 to 0x40036BFF.
    const ChipMpuRegion backup = {kBackupSramBase, kBackupSramBase + kBackupSramSize - 1, ChipMpuAccessReadWrite,
                                  true, kIndexNormal, true};
    chip_mpu_set_region(kRegionBackupSram, &backup);
    chip_mpu_enable();
    YORA_LOG_I("MPU", "Initialization successful");
}

// A stack base of 0x20001004 puts the guard at 0x20001020 to 0x2000103F, so up to 31 bytes below
// it stay writable.
void yora_hal_mpu_set_stack_protection(uint32_t* stack_pointer) {
    // Aligned up: the guard never reaches below the stack into its neighbour.
    const uint32_t base = (uint32_t(reinterpret_cast<uintptr_t>(stack_pointer)) + kStackGuardSize - 1) &
                          ~(kStackGuardSize - 1);
    const ChipMpuRegion guard = {base, base + kStackGuardSize - 1, ChipMpuAccessReadOnly, true, kIndexNormal, true};
    chip_mpu_set_region(kRegionStackGuard, &guard);
}

}  // extern "C"
