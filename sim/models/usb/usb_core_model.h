// A model of the USB high-speed controller's core as far as bringing it up
// goes, and of the power controller's two boosters that feed it. A booster
// reports ready a short device time after it is switched on; a core reset
// finishes a few cycles after it is asked for, and the core's AHB master is
// idle around it. Faults, one at a time: a booster that never gets ready, an
// AHB master that is never idle or goes busy after the reset, a core that never
// leaves reset.
#pragma once
#include <cstdint>

#include "chip_usb.h"
#include "sim_device.h"

struct UsbCoreModel;

enum UsbCoreModelFault {
    UsbCoreModelFaultNone,
    UsbCoreModelFaultEpodBoosterNeverReady,
    UsbCoreModelFaultUsbBoosterNeverReady,
    UsbCoreModelFaultAhbNeverIdle,
    UsbCoreModelFaultCoreNeverResets,
    UsbCoreModelFaultAhbBusyAfterReset,
};

struct UsbCoreModelConfig {
    SimTimeNs booster_ready_ns = 50'000;
    SimTimeNs core_reset_ns = 2'000;
    UsbCoreModelFault fault = UsbCoreModelFaultNone;
};

UsbCoreModel* usb_core_model_alloc(const UsbCoreModelConfig& config);
void usb_core_model_free(UsbCoreModel* model);

// The core's registers (ChipUsbBlockOtg offsets). Unclocked it reads 0 and
// takes no write.
uint32_t usb_core_model_read(UsbCoreModel* model, uint32_t offset, SimTimeNs now);
void usb_core_model_write(UsbCoreModel* model, uint32_t offset, uint32_t value, SimTimeNs now);
// The power controller's VOSR as written (its enable bits), and the two ready
// bits the boosters answer with.
void usb_core_model_set_vosr(UsbCoreModel* model, uint32_t value, SimTimeNs now);
uint32_t usb_core_model_booster_ready(const UsbCoreModel* model, SimTimeNs now);
// How long a repeated read of a core register (or, with pwr, of VOSR) stays
// the same (UINT64_MAX: for ever).
SimTimeNs usb_core_model_unchanged_for_ns(const UsbCoreModel* model, bool pwr, uint32_t offset, SimTimeNs now);

// The core's bus clock and reset bit as the clock controller drives them; the
// reset puts every core register back to its reset value.
void usb_core_model_set_bus_clock(UsbCoreModel* model, bool on);
void usb_core_model_bus_reset(UsbCoreModel* model);

// What a host on the cable would see: the core running with its D+ pull-up on
// (clocked, not soft-disconnected).
bool usb_core_model_visible_on_bus(const UsbCoreModel* model);
