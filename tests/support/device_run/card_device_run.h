// The device with its storage service on an SD card image: "StorageSrv"
// boots on the card model, the tester's body gets the "storage" record. The
// power service is not part of these runs, so the tester publishes the
// "power" record the service waits for.
#pragma once

#include <functional>
#include <string>

#include "device_run.h"
#include "pubsub.h"
#include "sdcard_model.h"
#include "storage.h"

struct CardRunOptions {
    SdCardConfig card;                    // the card model's identity and fault modes
    std::function<void(Storage*)> second; // optional: a second client thread, "Client2" (app "tester2")
    const char* second_appid = "tester2"; // null: "Client2" runs without an application id
    YoraLogLevel log_level = YoraLogLevelTrace;
    bool echo_log = false;
    SimKernelEnd expect = SimKernelEndHalted;  // how the run must end (see DeviceRunOptions)
    const SimKernelConfig* kernel = nullptr;   // see DeviceRunOptions
};

// A run ends halted once `body` returns. An image the card model cannot open
// gives a run that never started (SimKernelEndNone) with the reason as its
// message. The registry lives for the process and the service creates its
// record, so a process holds one card run; a second one fails the same way.
DeviceRun card_device_run(const std::string& image, const std::function<void(Storage*)>& body,
                          const CardRunOptions& options = {});

// The "power" record's pubsub during a run, for a body that plays the power
// service's events (storage_power_link.h).
YoraPubSub* card_device_power_pubsub();
// The card model during a run (null outside one), for counting its writes.
SdCardModel* card_device_card();
// Blocks the card wrote in the last run, however it ended.
uint64_t card_device_blocks_written();
