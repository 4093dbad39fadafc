// The front display's LED driver chain: nine 16-bit constant-current PWM
// drivers in a row behind OCTOSPI1's two data lines (SDI and LE, clocked by
// DCLK). Each chip shifts SDI through its 16-bit register on every clock; the
// number of clocks LE was high, counted when LE falls, is the command. Three
// chips serve each 24-column block of the 72 x 16 matrix, one per colour
// byte: chip i (0 nearest the controller) drives block i / 3 from the left
// and byte 2 - i % 3 of each pixel. Every data latch stores each chip's
// register at the chip's write address, which runs through the 16 scan lines
// of one column before the next column (384 latches a frame) and is reset
// by a vsync. Scan lines 0..7 light rows 15..8, lines 8..15 rows 0..7.
//
// Configuration writes need a Preactive command first; outputs light only
// after EnOp and while the chain has power.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int kLedChainWidth = 72;
constexpr int kLedChainHeight = 16;
constexpr int kLedChainChips = 9;

struct LedChainModel;

LedChainModel* led_chain_model_alloc();
void led_chain_model_free(LedChainModel* model);

// Bytes as OCTOSPI1 drives them: four clocks a byte, per clock from the top
// bit pair down, odd bit LE and even bit SDI. A run ends with LE low (the
// lines idle between transfers), which ends a command still being counted.
void led_chain_model_receive(LedChainModel* model, const uint8_t* bytes, size_t size);
// Without power the chips forget their registers, memory and address.
void led_chain_model_set_power(LedChainModel* model, bool on);

// The PWM value of every LED, in the frame's layout: 3 values a pixel in the
// pixel's byte order, row-major.
std::array<uint16_t, kLedChainWidth * kLedChainHeight * 3> led_chain_model_grey(const LedChainModel* model);
// A chip's output current as a fraction of its largest, from its
// configuration 2: the 8-bit current gain (bits 1..8, gain + 1 in 256ths)
// over the full range when bit 9 is high, a quarter of it when low.
double led_chain_model_current(uint16_t cfg2);
// Light for a viewer, 3 bytes a pixel in the same order: each PWM duty times
// its chip's current, through the inverse of the display's 2.8 grey-scale
// curve; black while the outputs are off or unpowered.
std::array<uint8_t, kLedChainWidth * kLedChainHeight * 3> led_chain_model_picture(const LedChainModel* model);

struct LedChainModelState {
    bool powered = true;
    bool outputs_enabled = false;
    std::array<std::array<uint16_t, 5>, kLedChainChips> cfg{};  // cfg[chip][1..4]
    uint32_t latches = 0;            // data latches since power-up
    uint32_t vsyncs = 0;
    uint32_t write_address = 0;      // the chips' shared latch address, 0..383
    uint32_t refused_cfg_writes = 0; // configuration writes without Preactive
    std::vector<uint32_t> commands;  // every command other than a data latch, as counted
};
const LedChainModelState& led_chain_model_state(const LedChainModel* model);
