/*
 * Powers the USB core just far enough to reset it, then masks its interrupt and leaves it
 * soft-disconnected. yora_hal_usb_init goes through clocks, PHY, supply and core reset in that
 * order, as each stage relies on the one before. The hardware waits are timed with the core's
 * cycle counter, which must already be running. A wait that runs out is logged, and the init
 * function then gates the clocks again and returns false.
 */
#include "yora_hal_usb.h"

#include "chip_core.h"
#include "chip_rcc.h"
#include "chip_usb.h"
#include "log.h"
#include "yora_hal_bus.h"

#define TAG "YoraHalUsb"

namespace {

constexpr uint32_t kWaitUs = 10000;

// Unsigned subtraction keeps the elapsed time right when the counter wraps: from 0xFFFFFFF0 to
// 0x10 is 0x20 cycles. At 160 MHz, 10000 us makes 1,600,000 cycles. The condition is asked once
// more at the deadline, so a thread that was held off past it still sees success.
template <typename Done>
bool wait_up_to_us(uint32_t us, Done done) {
    const uint32_t start = chip_core_cycle_count();
    const uint32_t cycles = us * (chip_core_clock_hz() / 1000000U);
    while(!done()) {
        if(chip_core_cycle_count() - start >= cycles) return done();
    }
    return true;
}

// Clears first and sets second, so a bit in both masks ends up set.
void modify(ChipUsbBlock block, uint32_t offset, uint32_t clear, uint32_t set) {
    chip_usb_write(block, offset, (chip_usb_read(block, offset) & ~clear) | set);
}

bool vosr_has(uint32_t bit) { return (chip_usb_read(ChipUsbBlockPwr, CHIP_USB_PWR_VOSR) & bit) != 0; }
bool ahb_idle() { return (chip_usb_read(ChipUsbBlockOtg, CHIP_USB_GRSTCTL) & CHIP_USB_GRSTCTL_AHBIDL) != 0; }

void clocks_on() {
    chip_rcc_write(ChipRccBlockRcc, CHIP_RCC_CCIPR2_OFFSET,
                   chip_rcc_read(ChipRccBlockRcc, CHIP_RCC_CCIPR2_OFFSET) & ~CHIP_USB_RCC_CCIPR2_OTGHSSEL_MASK);
    yora_hal_bus_enable(YoraHalBusOTGHSPHY);
    yora_hal_bus_enable(YoraHalBusOTG);
}

// Held in reset with no clock, the core drives nothing onto the cable.
void clocks_off() {
    yora_hal_bus_disable(YoraHalBusOTG);
    yora_hal_bus_disable(YoraHalBusOTGHSPHY);
}

void phy_init() {
    // The reference frequency is chosen in a write of its own before EN, so the PHY does not start
    // on a wrong setting.
    const uint32_t phycr = chip_rcc_read(ChipRccBlockSyscfg, CHIP_USB_SYSCFG_OTGHSPHYCR);
    chip_rcc_write(ChipRccBlockSyscfg, CHIP_USB_SYSCFG_OTGHSPHYCR,
                   (phycr & ~CHIP_USB_SYSCFG_OTGHSPHYCR_CLKSEL_MASK) | CHIP_USB_SYSCFG_OTGHSPHYCR_CLKSEL_16MHZ);
    chip_rcc_write(ChipRccBlockSyscfg, CHIP_USB_SYSCFG_OTGHSPHYCR,
                   chip_rcc_read(ChipRccBlockSyscfg, CHIP_USB_SYSCFG_OTGHSPHYCR) | CHIP_USB_SYSCFG_OTGHSPHYCR_EN);
}

bool supply_on() {
    modify(ChipUsbBlockPwr, CHIP_USB_PWR_SVMCR, 0, CHIP_USB_PWR_SVMCR_USV);
    // The EPOD booster must report ready before the USB supply and its own booster are switched
    // on.
    modify(ChipUsbBlockPwr, CHIP_USB_PWR_VOSR, 0, CHIP_USB_PWR_VOSR_BOOSTEN);
    if(!wait_up_to_us(kWaitUs, [] { return vosr_has(CHIP_USB_PWR_VOSR_BOOSTRDY); })) {
        YORA_LOG_E(TAG, "Failed to enable EPOD booster");
        return false;
    }
    modify(ChipUsbBlockPwr, CHIP_USB_PWR_VOSR, 0, CHIP_USB_PWR_VOSR_USBPWREN | CHIP_USB_PWR_VOSR_USBBOOSTEN);
    if(!wait_up_to_us(kWaitUs, [] { return vosr_has(CHIP_USB_PWR_VOSR_USBBOOSTRDY); })) {
        YORA_LOG_E(TAG, "Failed to enable USBEPOD booster");
        return false;
    }
    return true;
}

bool core_reset() {
    // The core may be reset only while its AHB master is idle. CSRST clears itself when the reset
    // is done, and the bus must then be idle again before further register writes.
    if(!wait_up_to_us(kWaitUs, ahb_idle)) {
        YORA_LOG_E(TAG, "AHB is not idle before core reset");
        return false;
    }
    modify(ChipUsbBlockOtg, CHIP_USB_GRSTCTL, 0, CHIP_USB_GRSTCTL_CSRST);
    if(!wait_up_to_us(kWaitUs, [] {
           return (chip_usb_read(ChipUsbBlockOtg, CHIP_USB_GRSTCTL) & CHIP_USB_GRSTCTL_CSRST) == 0;
       })) {
        YORA_LOG_E(TAG, "Failed to reset USB core");
        return false;
    }
    if(!wait_up_to_us(kWaitUs, ahb_idle)) {
        YORA_LOG_E(TAG, "AHB is not idle after core reset");
        return false;
    }
    return true;
}

}  // namespace

extern "C" bool yora_hal_usb_init(void) {
    clocks_on();
    phy_init();
    if(!supply_on()) {
        clocks_off();
        return false;
    }
    modify(ChipUsbBlockOtg, CHIP_USB_GAHBCFG, CHIP_USB_GAHBCFG_GINTMSK, 0);
    if(!core_reset()) {
        clocks_off();
        return false;
    }
    // These settings follow the reset, which could otherwise undo them. With VBUS sensing off, the
    // session-valid input is overridden to a fixed level.
    modify(ChipUsbBlockOtg, CHIP_USB_GCCFG, CHIP_USB_GCCFG_VBDEN, 0);
    modify(ChipUsbBlockOtg, CHIP_USB_GOTGCTL, 0, CHIP_USB_GOTGCTL_BVALOEN | CHIP_USB_GOTGCTL_BVALOVAL);
    modify(ChipUsbBlockOtg, CHIP_USB_DCTL, 0, CHIP_USB_DCTL_SDIS);
    YORA_LOG_I(TAG, "Init OK");
    return true;
}
