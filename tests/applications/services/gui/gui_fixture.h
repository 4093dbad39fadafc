// The GUI service on the simulated device with both display services on
// their panel models (the LED chain and the SSD1320), a stand-in "power"
// record with the battery ready, a host directory as "storage" and the font
// registry the themes take their fonts from.
#pragma once
#include <array>
#include <functional>
#include <string>

#include "device_run.h"
#include "gui.h"
#include "led_chain_model.h"
#include "ssd1320_model.h"

struct GuiFixture {
    Gui* gui = nullptr;
    YoraThread* gui_thread = nullptr;
    LedChainModel* chain = nullptr;
    Ssd1320Model* panel = nullptr;
    const char* storage_root = nullptr;  // behind /ext (no host allocation: a crashed run never unwinds)

    // What each display shows now: the back panel's 4-bit levels, the front
    // chain's light (3 bytes a pixel).
    std::array<uint8_t, 160 * 80> back_levels() const;
    std::array<uint8_t, 72 * 16 * 3> front_picture() const;
};

struct GuiRunOptions {
    std::string storage_root;  // empty: a scratch directory
    bool trace_gui_heap = false;  // the GUI thread's blocks counted from its start (memmgr_heap.h)
    DeviceRunOptions device;
};

// Starts the services as the image does and runs `body` on the tester
// thread once "gui" exists.
DeviceRun gui_run(const std::function<void(GuiFixture&)>& body, const GuiRunOptions& options = {});
