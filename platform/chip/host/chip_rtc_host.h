// Binds the chip's RTC calls (chip_rtc.h) to an RTC model on the host. Until a
// test attaches its own, a default model serves them: a device whose backup domain kept its
// supply (LSE running and selected) but whose calendar was never set.
#pragma once
#include "rtc_model.h"

// Null puts the default model back. The host keeps no ownership.
void chip_rtc_host_attach(RtcModel* model);
RtcModel* chip_rtc_host_model();
