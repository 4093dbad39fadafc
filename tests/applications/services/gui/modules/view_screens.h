// The two displays of the device as the GUI sets them up (front 72 x 16
// RGB888 with user data 0, back 160 x 80 L8 with user data 1), rendered
// into frames a test reads or compares with golden images in golden/.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "lvgl.h"
#include "widget.h"

enum ViewDisplay { ViewFront = 0, ViewBack = 1 };

struct ViewScreens {
    lv_display_t* display[2] = {};
    std::vector<uint8_t> frame[2];

    // lv_init, both displays (without themes: a test adds them) and, with
    // `host_files`, a drive C over host paths.
    void start(bool host_files = true);
    // lv_deinit.
    void stop();
    // The active screen of a display, as the parent a view is given.
    Widget* root(ViewDisplay d) const;
    // Lays out and renders the display now.
    void render(ViewDisplay d);
    // Renders and compares with golden/NAME.png.
    void golden(ViewDisplay d, const std::string& name);
    // The pixel at (x, y): grey level on the back, 0xRRGGBB on the front.
    uint32_t pixel(ViewDisplay d, int x, int y) const;
};
