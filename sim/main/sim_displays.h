// The two displays of a simulated run and the person watching them: the
// SSD1320 back panel on SPI1 (its FR pulses onto PC5) and the LED chain of
// the front matrix behind OCTOSPI1 (powered by the display power line PB12),
// looked at every 10 ms of device time. Each look can draw both displays in
// the terminal (a picture that changed) and write PNG snapshots: one when
// the shown frames have settled after a scene change (or after 500 ms of an
// animated scene), and the last frames at the end.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim_device.h"

struct SimDisplaysOptions {
    bool terminal = false;      // draw both displays live on standard output
    std::string snapshots_dir;  // empty: no PNGs
};

// Wires both display models; call after the pins were reset (sim_power_attach).
void sim_displays_attach(const SimDisplaysOptions& options);
// A scene change is coming (a name for its snapshot files): the next settled
// frames are written. Safe from any simulated thread.
void sim_displays_scene_changed(const char* name);
// Writes the last frames (DIR/last-front.png, DIR/last-back.png), draws them
// a last time and unwires the models; the console region stays until
// sim_displays_release_terminal, so the run's summary prints inside it. False with `error` set when a
// snapshot could not be written (the first error of the run).
bool sim_displays_detach(std::string* error);
// Gives the terminal its whole height back, the cursor on its last line.
void sim_displays_release_terminal();
