// Target back end of the SAI calls (chip_sai.h): the registers themselves.
#include "chip_sai.h"

namespace {
constexpr uintptr_t kSai1 = 0x40015400u;
// Channel blocks start 0x50 past the controller's base and repeat every 0x80 bytes, so channel 2
// is at 0x40020150.
constexpr uintptr_t kGpdma1Channel0 = 0x40020000u + 0x50u;
constexpr uintptr_t kChannelStride = 0x80u;
volatile uint32_t* at(uintptr_t address) { return reinterpret_cast<volatile uint32_t*>(address); }
}  // namespace

extern "C" uint32_t chip_sai_read(uint32_t offset) { return *at(kSai1 + offset); }
extern "C" void chip_sai_write(uint32_t offset, uint32_t value) { *at(kSai1 + offset) = value; }

// The offset counts from the channel's own block. Neither argument is range-checked, so the caller
// keeps both within the controller.
extern "C" uint32_t chip_sai_dma_read(uint32_t channel, uint32_t offset) {
    return *at(kGpdma1Channel0 + kChannelStride * channel + offset);
}

extern "C" void chip_sai_dma_write(uint32_t channel, uint32_t offset, uint32_t value) {
    *at(kGpdma1Channel0 + kChannelStride * channel + offset) = value;
}
