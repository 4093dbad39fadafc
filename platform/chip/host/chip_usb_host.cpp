#include "chip_usb_host.h"

#include "chip_rcc.h"
#include "chip_rcc_host.h"
#include "chip_usb.h"
#include "sim_device.h"

namespace {

constexpr SimTimeNs kAccessNs = 25;
// A status poll nothing will change moves the clock on this much.
constexpr SimTimeNs kStuckPollNs = 100'000;
constexpr uint32_t kOtgBit = 14;  // in the AHB2 group's first reset and enable registers
constexpr uint32_t kReadyBits = CHIP_USB_PWR_VOSR_BOOSTRDY | CHIP_USB_PWR_VOSR_USBBOOSTRDY;

UsbCoreModel* bound = nullptr;

UsbCoreModel* model() {
    static UsbCoreModel* fallback = usb_core_model_alloc(UsbCoreModelConfig{});
    return bound ? bound : fallback;
}

void bus_clock(void*, bool on) { usb_core_model_set_bus_clock(model(), on); }
void bus_reset(void*) { usb_core_model_bus_reset(model()); }

const bool watched = [] {
    chip_rcc_host_watch({CHIP_RCC_AHB2RSTR1, kOtgBit, bus_clock, bus_reset, nullptr});
    return true;
}();

void spend_poll(SimTimeNs still) {
    if(still == UINT64_MAX) {
        sim_time_spend_ns(kStuckPollNs);
    } else if(still > 0) {
        sim_time_spend_ns(still);
    }
}

}  // namespace

void chip_usb_host_attach(UsbCoreModel* m) {
    bound = m;
    usb_core_model_set_bus_clock(model(), chip_rcc_host_register(CHIP_RCC_AHB2RSTR1 + CHIP_RCC_ENR_FROM_RSTR) &
                                              (1u << kOtgBit));
}

UsbCoreModel* chip_usb_host_model() { return model(); }

extern "C" uint32_t chip_usb_read(ChipUsbBlock block, uint32_t offset) {
    const SimTimeNs now = sim_time_now_ns();
    if(block == ChipUsbBlockPwr) {
        uint32_t value = chip_rcc_read(ChipRccBlockPwr, offset);
        if(offset == CHIP_USB_PWR_VOSR) value = (value & ~kReadyBits) | usb_core_model_booster_ready(model(), now);
        spend_poll(usb_core_model_unchanged_for_ns(model(), true, offset, sim_time_now_ns()));
        return value;
    }
    sim_time_spend_ns(kAccessNs);
    const uint32_t value = usb_core_model_read(model(), offset, sim_time_now_ns());
    spend_poll(usb_core_model_unchanged_for_ns(model(), false, offset, sim_time_now_ns()));
    return value;
}

extern "C" void chip_usb_write(ChipUsbBlock block, uint32_t offset, uint32_t value) {
    if(block == ChipUsbBlockPwr) {
        // The ready bits are read-only: a read-modify-write hands them back.
        if(offset != CHIP_USB_PWR_VOSR) {
            chip_rcc_write(ChipRccBlockPwr, offset, value);
            return;
        }
        // The ready bits are read-only: a read-modify-write hands them back.
        // The model first learns the register as it stands, which a clock
        // controller reset between boots may have cleared.
        usb_core_model_set_vosr(model(), chip_rcc_read(ChipRccBlockPwr, offset), sim_time_now_ns());
        chip_rcc_write(ChipRccBlockPwr, offset, value & ~kReadyBits);
        usb_core_model_set_vosr(model(), value & ~kReadyBits, sim_time_now_ns());
        return;
    }
    sim_time_spend_ns(kAccessNs);
    usb_core_model_write(model(), offset, value, sim_time_now_ns());
}
