// Target back end of the USB calls (chip_usb.h): the registers themselves.
#include "chip_usb.h"

namespace {
constexpr uintptr_t kBlockBase[] = {0x42040000u, 0x46020800u};
volatile uint32_t* reg(ChipUsbBlock block, uint32_t offset) {
    return reinterpret_cast<volatile uint32_t*>(kBlockBase[block] + offset);
}
}  // namespace

extern "C" uint32_t chip_usb_read(ChipUsbBlock block, uint32_t offset) {
    return *reg(block, offset);
}

extern "C" void chip_usb_write(ChipUsbBlock block, uint32_t offset, uint32_t value) {
    *reg(block, offset) = value;
}
