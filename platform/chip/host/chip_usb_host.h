// Binds the chip's USB calls (chip_usb.h) to a USB core model on the host; a
// default model serves them until a test attaches its own. The power
// controller's register stays the clock controller model's (chip_rcc_host):
// only the boosters' ready bits come from the USB model.
#pragma once
#include "usb_core_model.h"

// Null puts the default model back. The host keeps no ownership.
void chip_usb_host_attach(UsbCoreModel* model);
UsbCoreModel* chip_usb_host_model();
