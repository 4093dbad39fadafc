// Host back end of the memory protection unit (chip_mpu.h): the settings,
// kept for tests to read. Host memory is not guarded; faults the MPU would
// raise come from models through chip_nvic_host_fault.
#include "chip_mpu.h"

namespace {
constexpr uint32_t kRegions = 8;
ChipMpuRegion regions[kRegions];
uint8_t attributes[8];
bool enabled = false;
}  // namespace

extern "C" {

void chip_mpu_set_attribute(uint32_t index, uint8_t attribute) { attributes[index & 7u] = attribute; }

void chip_mpu_set_region(uint32_t number, const ChipMpuRegion* region) {
    if(number >= kRegions) return;
    ChipMpuRegion r = *region;
    r.base &= ~0x1Fu;
    r.limit |= 0x1Fu;
    regions[number] = r;
}

ChipMpuRegion chip_mpu_get_region(uint32_t number) { return number < kRegions ? regions[number] : ChipMpuRegion{}; }
void chip_mpu_enable(void) { enabled = true; }
void chip_mpu_disable(void) { enabled = false; }

}  // extern "C"
