// Target back end of the RNG calls (chip_rng.h): the registers themselves.
#include "chip_rng.h"

namespace {
constexpr uintptr_t kBlockBase[] = {0x420C0800u, 0x46020C00u};
volatile uint32_t* reg(ChipRngBlock block, uint32_t offset) {
    return reinterpret_cast<volatile uint32_t*>(kBlockBase[block] + offset);
}
}  // namespace

extern "C" uint32_t chip_rng_read(ChipRngBlock block, uint32_t offset) {
    return *reg(block, offset);
}

extern "C" void chip_rng_write(ChipRngBlock block, uint32_t offset, uint32_t value) {
    *reg(block, offset) = value;
}
