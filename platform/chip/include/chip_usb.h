// The USB high-speed controller as the board layer brings it up to keep it
// quiet: the OTG_HS core's global and device registers, and the power
// controller's bits for the USB supply and its boosters. The PHY's reference
// clock sits in SYSCFG and the kernel clock choice in RCC (chip_rcc.h); the
// bus clocks are the board's bus gating, yora_hal_bus. Registers are named by
// their offset in their block.
//
// On the target these are the registers; on the host (platform/chip/host)
// they are the USB core model's, which also answers the boosters' ready bits.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ChipUsbBlockOtg = 0,  // USB_OTG_HS, 0x42040000
    ChipUsbBlockPwr = 1,  // PWR, 0x46020800
} ChipUsbBlock;

#define CHIP_USB_GOTGCTL 0x000u
#define CHIP_USB_GOTGCTL_BVALOEN (1u << 6)   // B-session valid taken from BVALOVAL
#define CHIP_USB_GOTGCTL_BVALOVAL (1u << 7)
#define CHIP_USB_GAHBCFG 0x008u
#define CHIP_USB_GAHBCFG_GINTMSK (1u << 0)   // 1: the core's interrupt may reach the line
#define CHIP_USB_GRSTCTL 0x010u
#define CHIP_USB_GRSTCTL_CSRST (1u << 0)     // set by software, cleared by the core when done
#define CHIP_USB_GRSTCTL_AHBIDL (1u << 31)
#define CHIP_USB_GCCFG 0x038u
#define CHIP_USB_GCCFG_VBDEN (1u << 21)      // VBUS sensing
#define CHIP_USB_DCTL 0x804u
#define CHIP_USB_DCTL_SDIS (1u << 1)         // soft disconnect: no pull-up on D+

#define CHIP_USB_PWR_VOSR 0x0Cu
#define CHIP_USB_PWR_VOSR_USBBOOSTRDY (1u << 13)
#define CHIP_USB_PWR_VOSR_BOOSTRDY (1u << 14)
#define CHIP_USB_PWR_VOSR_BOOSTEN (1u << 18)
#define CHIP_USB_PWR_VOSR_USBPWREN (1u << 19)
#define CHIP_USB_PWR_VOSR_USBBOOSTEN (1u << 20)
#define CHIP_USB_PWR_SVMCR 0x10u
#define CHIP_USB_PWR_SVMCR_USV (1u << 28)    // VDDUSB declared valid

// In chip_rcc.h's blocks: the PHY's reference clock and enable (SYSCFG) and
// the controller's kernel clock choice (RCC CCIPR2, 0: the 16 MHz crystal).
#define CHIP_USB_SYSCFG_OTGHSPHYCR 0x74u
#define CHIP_USB_SYSCFG_OTGHSPHYCR_EN (1u << 0)
#define CHIP_USB_SYSCFG_OTGHSPHYCR_CLKSEL_MASK (0xFu << 2)
#define CHIP_USB_SYSCFG_OTGHSPHYCR_CLKSEL_16MHZ (3u << 2)
#define CHIP_USB_RCC_CCIPR2_OTGHSSEL_MASK (3u << 30)

uint32_t chip_usb_read(ChipUsbBlock block, uint32_t offset);
void chip_usb_write(ChipUsbBlock block, uint32_t offset, uint32_t value);

#ifdef __cplusplus
}
#endif
