// A device run for views that need the services around them: a storage
// over a host directory as "/ext" (the record "storage", with the GUI's
// toolkit file driver on it), the font registry, and both displays with
// their themes. One run a process: the records it creates outlive it.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "device_run.h"
#include "view_screens.h"

struct ViewDeviceOptions {
    bool themes = true;
    std::string card_dir;  // the host directory behind "/ext"; empty: a fresh one
    // Also handed the log as it is written.
    std::function<void(std::string_view)> on_log;
};

DeviceRun view_device_run(const std::function<void(ViewScreens&)>& body, const ViewDeviceOptions& options = {});
