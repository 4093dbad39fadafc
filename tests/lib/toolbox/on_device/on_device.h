// Runs a toolbox test's body as a thread of the simulated device, where the
// core runtime (records, log, checks, delays) behaves as on the target, and
// keeps the log lines it wrote.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host_dir_storage.h"

// One run of the simulated CPU with `body` on a thread named "Tester". A
// failed check inside ends the run as crashed, which fails the test.
void on_device_run(const std::function<void()>& body);

// The storage published as the "storage" record, served from a host
// directory. Records live for the process, so there is one such storage,
// reconfigured by every call; its files must all be closed by then.
Storage* on_device_storage(const HostDirStorageConfig& config);

// Log lines since the last call, each "<letter> [<tag>] <message>".
std::vector<std::string> on_device_take_log();

// Whether any line contains `text`.
bool on_device_logged(const std::vector<std::string>& log, const std::string& text);
