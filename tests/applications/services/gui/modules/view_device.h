// A device run for views that need the font registry: a stand-in "storage"
// record (the compiled-in fonts never read it, and a font file missing
// from the host fails before storage is asked), the registry, and both
// displays, optionally with their themes.
#pragma once
#include <functional>

#include "device_run.h"
#include "view_screens.h"

struct ViewDeviceOptions {
    bool themes = true;
    // Also handed every log line as it is written.
    std::function<void(std::string_view)> on_log;
};

DeviceRun view_device_run(const std::function<void(ViewScreens&)>& body, const ViewDeviceOptions& options = {});
