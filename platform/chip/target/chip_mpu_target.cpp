// Target back end of the memory protection unit (chip_mpu.h): the ARMv8-M
// MPU registers of the security state the image runs in.
#include "chip_mpu.h"

namespace {
// Translates between ChipMpuRegion and the packed region registers, and switches the unit on and
// off. Regions refer by index to the attributes set through chip_mpu_set_attribute. Setting and
// reading a region both go through the shared region-number register, so the two must not
// interleave.
volatile uint32_t& reg(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }

constexpr uint32_t kCtrl = 0xE000ED94, kRnr = 0xE000ED98, kRbar = 0xE000ED9C, kRlar = 0xE000EDA0;
constexpr uint32_t kMair0 = 0xE000EDC0;
constexpr uint32_t kCtrlEnable = 1u << 0, kCtrlPrivDefEna = 1u << 2;
constexpr uint32_t kAddressMask = ~0x1Fu;
constexpr uint32_t kRbarApShift = 1, kRbarXn = 1u << 0;
constexpr uint32_t kRlarAttrShift = 1, kRlarEnable = 1u << 0;

void barrier() { __asm__ volatile("dsb\n\tisb" ::: "memory"); }
}  // namespace

extern "C" {

void chip_mpu_set_attribute(uint32_t index, uint8_t attribute) {
    // Each register holds four attribute bytes: index 5 lands at kMair0 + 4, shift 8.
    volatile uint32_t& mair = reg(kMair0 + (index / 4) * 4);
    const uint32_t shift = (index % 4) * 8;
    mair = (mair & ~(0xFFu << shift)) | (uint32_t(attribute) << shift);
}

void chip_mpu_set_region(uint32_t number, const ChipMpuRegion* region) {
    reg(kRnr) = number;
    // The region is disabled before its base changes, so a new base never works with the old
    // limit.
    reg(kRlar) = 0;
    reg(kRbar) = (region->base & kAddressMask) | (uint32_t(region->access) << kRbarApShift) |
                 (region->execute_never ? kRbarXn : 0);
    reg(kRlar) = (region->limit & kAddressMask) | (uint32_t(region->attribute_index & 7u) << kRlarAttrShift) |
                 (region->enabled ? kRlarEnable : 0);
    barrier();
}

ChipMpuRegion chip_mpu_get_region(uint32_t number) {
    reg(kRnr) = number;
    const uint32_t rbar = reg(kRbar), rlar = reg(kRlar);
    ChipMpuRegion r;
    r.base = rbar & kAddressMask;
    // Limits are inclusive and stored without their low five bits: 0x2000FFFF is kept as
    // 0x2000FFE0 and read back whole.
    r.limit = (rlar & kAddressMask) | 0x1Fu;
    r.access = ChipMpuAccess((rbar >> kRbarApShift) & 3u);
    r.execute_never = (rbar & kRbarXn) != 0;
    r.attribute_index = uint8_t((rlar >> kRlarAttrShift) & 7u);
    r.enabled = (rlar & kRlarEnable) != 0;
    return r;
}

void chip_mpu_enable(void) {
    // With kCtrlPrivDefEna, privileged code keeps the default memory map outside the regions
    // instead of faulting there.
    reg(kCtrl) = kCtrlEnable | kCtrlPrivDefEna;
    barrier();
}

void chip_mpu_disable(void) {
    // Accesses already issued finish under the old protection before it goes off.
    barrier();
    reg(kCtrl) = 0;
    barrier();
}

}  // extern "C"
