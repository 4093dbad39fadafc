// Target back end of the RTC calls (chip_rtc.h): the registers themselves.
#include "chip_rtc.h"

namespace {

constexpr uintptr_t kBlockBase[] = {
    0x46007800u,  // RTC
    0x46007C00u,  // TAMP
    0x46020C00u,  // RCC
    0x46020800u,  // PWR
};

volatile uint32_t* reg(ChipRtcBlock block, uint32_t offset) {
    return reinterpret_cast<volatile uint32_t*>(kBlockBase[block] + offset);
}

}  // namespace

extern "C" uint32_t chip_rtc_read(ChipRtcBlock block, uint32_t offset) {
    return *reg(block, offset);
}

extern "C" void chip_rtc_write(ChipRtcBlock block, uint32_t offset, uint32_t value) {
    *reg(block, offset) = value;
}
