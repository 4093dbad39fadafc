// The back display's panel: a 160 x 80 grey OLED glass on an SSD1320
// controller. The model parses the controller's command stream (window,
// addressing mode, remaps, offset, start line, contrast, grey-scale table,
// display on/off, inverse, entire-on) into a 160 x 160 RAM of 4-bit levels,
// windowed as the controller writes it, and shows what the glass would show,
// so a wrong command or a wrong window is a wrong picture.
//
// The glass's first row sits 40 rows into the controller's scan and the glass
// is mounted so that segment remap on (A1) and COM scan from 0 (C0) are
// upright: with display offset 120 and start line 0, glass row y shows RAM
// row y, and pixel x is RAM column x / 2 (even x in the low nibble).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim_device.h"

constexpr int kSsd1320Width = 160;
constexpr int kSsd1320Height = 80;
constexpr int kSsd1320RamColumns = 80;  // column addresses: two pixels each
constexpr int kSsd1320RamRows = 160;

struct Ssd1320ModelConfig {
    // The FR (frame sync) output: one pulse a frame while the display is on.
    std::function<void(bool high)> drive_fr;
    SimTimeNs frame_period_ns = 10'000'000;
    SimTimeNs fr_pulse_ns = 50'000;
};

struct Ssd1320Model;

Ssd1320Model* ssd1320_model_alloc(const Ssd1320ModelConfig& config);
void ssd1320_model_free(Ssd1320Model* model);

// One byte off the wire with the D/C level it was clocked in with (false:
// command or command argument, true: display data).
void ssd1320_model_receive(Ssd1320Model* model, bool data, uint8_t byte);
// The panel supply (VCC): without it the glass is dark whatever the RAM holds.
void ssd1320_model_set_supply(Ssd1320Model* model, bool on);

// What the glass shows, row-major: the 4-bit level of each pixel (0..15)
// after remaps, offset, start line, inverse and entire-on; 0 where the
// display is off, unpowered or beyond the multiplex ratio.
std::array<uint8_t, kSsd1320Width * kSsd1320Height> ssd1320_model_levels(const Ssd1320Model* model);
// The same as the light a viewer sees, sRGB 0..255: the glass's linear light
// (the contrast register's current, (contrast + 1) / 256, times the level's
// grey-scale entry over the table's largest; level 0 is off) through the
// sRGB curve. White at the back display service's contrast 25 is 90.
std::array<uint8_t, kSsd1320Width * kSsd1320Height> ssd1320_model_picture(const Ssd1320Model* model);

struct Ssd1320ModelState {
    bool display_on = false;
    bool supply_on = false;
    uint8_t contrast = 0x7F;
    std::array<uint8_t, 15> grey_table{};
    bool segment_remap = false;
    bool com_remap = false;
    uint8_t multiplex = 159;  // ratio - 1
    uint8_t display_offset = 0;
    uint8_t start_line = 0;
    uint8_t addressing_mode = 0;  // 0 horizontal, 1 vertical
    bool inverse = false;
    bool entire_on = false;
    uint8_t column_start = 0, column_end = kSsd1320RamColumns - 1;
    uint8_t row_start = 0, row_end = kSsd1320RamRows - 1;
    uint64_t commands = 0;        // complete commands executed
    uint64_t data_bytes = 0;      // display data bytes written
    std::vector<uint8_t> unknown;  // opcodes the controller does not know
    // Every complete command as it arrived (opcode and arguments), and the
    // number of display data bytes that followed each one.
    std::vector<std::vector<uint8_t>> command_log;
    std::vector<uint64_t> data_after;
};
const Ssd1320ModelState& ssd1320_model_state(const Ssd1320Model* model);
// One RAM byte (two pixels: even column in the low nibble).
uint8_t ssd1320_model_ram(const Ssd1320Model* model, int column, int row);
