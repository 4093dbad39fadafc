// Runs a body against the real storage service on the simulated device with
// a card image in the slot, for the toolbox's tests and benchmark.
#pragma once

#include <functional>
#include <string>

#include "storage.h"

// Boots "StorageSrv" on `image` and runs `body` on a client thread with the
// "storage" record open. Returns false with a reason in `error` when the
// image cannot be used or the run did not end after the body.
bool on_card_device_run(const std::string& image, const std::function<void(Storage*)>& body, std::string* error);
