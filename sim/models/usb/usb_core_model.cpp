/*
 * Imitates the power-up and soft-reset handshakes of a USB core, with faults that make a step
 * hang. No events are scheduled: the model stores when a booster was enabled or a reset will end,
 * and compares that with the `now` of each call. Register reads and writes work only while the bus
 * clock is on, and run settle() first to bring GRSTCTL up to date.
 */
#include "usb_core_model.h"

#include <map>

namespace {
constexpr SimTimeNs kNever = UINT64_MAX;
constexpr uint32_t kGrstctlReset = CHIP_USB_GRSTCTL_AHBIDL;
}  // namespace

struct UsbCoreModel {
    UsbCoreModelConfig config;
    bool bus_clock = false;
    // Holds only registers that were written or have a reset value; any other offset reads as 0.
    std::map<uint32_t, uint32_t> regs;
    uint32_t vosr = 0;
    SimTimeNs boost_on_at = 0, usb_boost_on_at = 0;
    bool resetting = false;
    SimTimeNs reset_done_at = 0;
    // Stays set after the first finished reset until the registers are reset; only the
    // busy-after-reset fault looks at it.
    bool was_reset = false;
};

namespace {

void registers_to_reset(UsbCoreModel* m) {
    m->regs.clear();
    m->regs[CHIP_USB_GRSTCTL] = kGrstctlReset;
    m->resetting = false;
    m->was_reset = false;
}

// A booster that is off or held back by its fault gets kNever, so callers need no separate case
// for it.
SimTimeNs ready_at(const UsbCoreModel* m, bool usb) {
    const uint32_t en = usb ? CHIP_USB_PWR_VOSR_USBBOOSTEN : CHIP_USB_PWR_VOSR_BOOSTEN;
    const UsbCoreModelFault dead = usb ? UsbCoreModelFaultUsbBoosterNeverReady : UsbCoreModelFaultEpodBoosterNeverReady;
    if(!(m->vosr & en) || m->config.fault == dead) return kNever;
    // The USB booster runs from the USB supply, which must be switched on too.
    if(usb && !(m->vosr & CHIP_USB_PWR_VOSR_USBPWREN)) return kNever;
    return (usb ? m->usb_boost_on_at : m->boost_on_at) + m->config.booster_ready_ns;
}

// A finished reset clears CSRST; the AHB master's idle bit follows the fault.
void settle(UsbCoreModel* m, SimTimeNs now) {
    if(m->resetting && m->config.fault != UsbCoreModelFaultCoreNeverResets && now >= m->reset_done_at) {
        m->resetting = false;
        m->was_reset = true;
    }
    uint32_t& grstctl = m->regs[CHIP_USB_GRSTCTL];
    grstctl = m->resetting ? (grstctl | CHIP_USB_GRSTCTL_CSRST) : (grstctl & ~CHIP_USB_GRSTCTL_CSRST);
    bool idle = m->config.fault != UsbCoreModelFaultAhbNeverIdle;
    if(m->config.fault == UsbCoreModelFaultAhbBusyAfterReset && m->was_reset) idle = false;
    grstctl = idle ? (grstctl | CHIP_USB_GRSTCTL_AHBIDL) : (grstctl & ~CHIP_USB_GRSTCTL_AHBIDL);
}

}  // namespace

UsbCoreModel* usb_core_model_alloc(const UsbCoreModelConfig& config) {
    auto* m = new UsbCoreModel;
    m->config = config;
    registers_to_reset(m);
    return m;
}

void usb_core_model_free(UsbCoreModel* model) { delete model; }

uint32_t usb_core_model_read(UsbCoreModel* m, uint32_t offset, SimTimeNs now) {
    if(!m->bus_clock) return 0;
    settle(m, now);
    const auto it = m->regs.find(offset);
    return it == m->regs.end() ? 0 : it->second;
}

void usb_core_model_write(UsbCoreModel* m, uint32_t offset, uint32_t value, SimTimeNs now) {
    if(!m->bus_clock) return;
    settle(m, now);
    // The written value is never stored; only CSRST has an effect, and setting it again during a
    // reset does not prolong that reset.
    if(offset == CHIP_USB_GRSTCTL) {
        if((value & CHIP_USB_GRSTCTL_CSRST) && !m->resetting) {
            // The soft reset clears the core's state machines, not its configuration registers.
            m->resetting = true;
            m->reset_done_at = now + m->config.core_reset_ns;
        }
        // Makes CSRST visible at once, or already finished when core_reset_ns is 0.
        settle(m, now);
        return;
    }
    m->regs[offset] = value;
}

void usb_core_model_set_vosr(UsbCoreModel* m, uint32_t value, SimTimeNs now) {
    // Only a bit going from 0 to 1 starts the delay, so rewriting VOSR with the booster on does
    // not restart it. The old value is needed here and must be replaced last.
    if((value & ~m->vosr) & CHIP_USB_PWR_VOSR_BOOSTEN) m->boost_on_at = now;
    if((value & ~m->vosr) & CHIP_USB_PWR_VOSR_USBBOOSTEN) m->usb_boost_on_at = now;
    m->vosr = value;
}

uint32_t usb_core_model_booster_ready(const UsbCoreModel* m, SimTimeNs now) {
    uint32_t ready = 0;
    if(now >= ready_at(m, false)) ready |= CHIP_USB_PWR_VOSR_BOOSTRDY;
    if(now >= ready_at(m, true)) ready |= CHIP_USB_PWR_VOSR_USBBOOSTRDY;
    return ready;
}

// Tells a poller how far it may skip ahead: 0 promises nothing, kNever means that time alone
// changes nothing.
SimTimeNs usb_core_model_unchanged_for_ns(const UsbCoreModel* m, bool pwr, uint32_t offset, SimTimeNs now) {
    if(pwr) {
        if(offset != CHIP_USB_PWR_VOSR) return 0;
        SimTimeNs next = kNever;
        for(bool usb : {false, true}) {
            const SimTimeNs at = ready_at(m, usb);
            // Picks the nearest moment still ahead: with boosters due at 500 and 800 and now at
            // 600, the answer is 200.
            if(at > now && at < next) next = at;
        }
        return next == kNever ? kNever : next - now;
    }
    if(offset != CHIP_USB_GRSTCTL || !m->bus_clock) return 0;
    // The subtraction is unsigned, so a register read at the same `now` has to come first: its
    // settle() ends a reset that is due.
    if(m->resetting && m->config.fault != UsbCoreModelFaultCoreNeverResets) return m->reset_done_at - now;
    return kNever;
}

void usb_core_model_set_bus_clock(UsbCoreModel* m, bool on) { m->bus_clock = on; }

// The bus clock, VOSR and booster times are kept.
void usb_core_model_bus_reset(UsbCoreModel* m) { registers_to_reset(m); }

bool usb_core_model_visible_on_bus(const UsbCoreModel* m) {
    if(!m->bus_clock) return false;
    const auto it = m->regs.find(CHIP_USB_DCTL);
    // A DCTL that was never written counts as SDIS clear, so the device is visible as soon as the
    // clock runs.
    return it == m->regs.end() || !(it->second & CHIP_USB_DCTL_SDIS);
}
