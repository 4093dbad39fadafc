/*
 * Turns the byte stream clocked into the LED chain into latched grey values, configuration and, on
 * request, a picture. Received bytes move bits through the chips' shift registers; when LE falls,
 * the count of LE-high clocks picks a command, which acts on whatever the registers hold at that
 * moment. Shift contents and the preactive flag survive from one receive call to the next, so a
 * frame may arrive in several pieces. Grey values and picture are computed from stored state
 * without changing it.
 */
#include "led_chain_model.h"

#include <cmath>

namespace {

constexpr uint32_t kLines = 16;
constexpr uint32_t kColumnsPerChip = 24;
constexpr uint32_t kAddresses = kLines * kColumnsPerChip;

int row_of_line(uint32_t line) { return line < 8 ? 15 - int(line) : int(line) - 8; }

}  // namespace

struct LedChainModel {
    LedChainModelState s;
    std::array<uint16_t, kLedChainChips> shift{};
    // memory[chip][column][line]
    std::array<std::array<std::array<uint16_t, kLines>, kColumnsPerChip>, kLedChainChips> memory{};
    // LE level at the previous clock, kept to detect the falling edge.
    bool le = false;
    // Clocks with LE high so far; it is at least 1 whenever le is true, so command() is not called
    // with 0.
    uint32_t le_count = 0;
    bool preactive = false;
};

namespace {

void command(LedChainModel* m, uint32_t n) {
    LedChainModelState& s = m->s;
    if(n != 1) s.commands.push_back(n);
    switch(n) {
    case 1: {
        const uint32_t column = s.write_address / kLines, line = s.write_address % kLines;
        for(int chip = 0; chip < kLedChainChips; chip++) m->memory[chip][column][line] = m->shift[chip];
        s.write_address = (s.write_address + 1) % kAddresses;
        s.latches++;
        break;
    }
    case 3:
        // Only the address is rewound; grey values already in memory stay until latched over.
        s.write_address = 0;
        s.vsyncs++;
        break;
    case 4: case 6: case 8: case 10:
        if(!m->preactive) {
            s.refused_cfg_writes++;
            break;
        }
        // Counts 4, 6, 8 and 10 land in cfg indices 1, 2, 3 and 4; index 0 is not written. One
        // command configures the whole chain, with a separate value per chip.
        for(int chip = 0; chip < kLedChainChips; chip++) s.cfg[chip][(n - 2) / 2] = m->shift[chip];
        break;
    case 12: s.outputs_enabled = true; break;
    case 13: s.outputs_enabled = false; break;
    case 14: m->preactive = true; break;
    default: break;  // reads, debug and self-test: nothing a viewer sees
    }
    // Preactive opens the next command only.
    if(n != 14) m->preactive = false;
}

void clock(LedChainModel* m, bool le, bool sdi) {
    // The command must run before this clock's shift: it takes the registers as the last LE-high
    // clock left them, without the bit that arrives as LE falls.
    if(m->le && !le) {
        command(m, m->le_count);
        m->le_count = 0;
    }
    m->le = le;
    uint16_t carry = sdi;
    // Bit 15 leaving one chip becomes bit 0 of the next, and the first chip takes SDI.
    for(uint16_t& reg : m->shift) {
        const uint16_t out = reg >> 15;
        reg = static_cast<uint16_t>((reg << 1) | carry);
        carry = out;
    }
    if(le) m->le_count++;
}

}  // namespace

LedChainModel* led_chain_model_alloc() { return new LedChainModel; }

void led_chain_model_free(LedChainModel* model) { delete model; }

namespace {

// A byte's four SDI bits in the order they are clocked, the first highest.
constexpr std::array<uint8_t, 256> kSdiNibble = [] {
    std::array<uint8_t, 256> t{};
    // Gathers bits 6, 4, 2 and 0 into bits 3 to 0: 0x51 has bits 6, 4 and 0 set and gives 0xD.
    for(int b = 0; b < 256; b++) t[b] = uint8_t((b >> 3 & 8) | (b >> 2 & 4) | (b >> 1 & 2) | (b & 1));
    return t;
}();
// The odd bits of a byte, one LE level per clock.
constexpr uint8_t kLeBits = 0xAA;

// Four clocks with LE held low all through: the chain moves four places.
void shift_four(LedChainModel* m, uint8_t byte) {
    // Same result as four calls of clock() with LE low before and during them; the carry is four
    // bits wide here.
    uint16_t carry = kSdiNibble[byte];
    for(uint16_t& reg : m->shift) {
        const uint16_t out = reg >> 12;
        reg = static_cast<uint16_t>((reg << 4) | carry);
        carry = out;
    }
}

// Sixteen clocks with LE low: each chip's register moves whole to the next.
void shift_word(LedChainModel* m, const uint8_t* four) {
    const uint16_t word = static_cast<uint16_t>(kSdiNibble[four[0]] << 12 | kSdiNibble[four[1]] << 8 |
                                                kSdiNibble[four[2]] << 4 | kSdiNibble[four[3]]);
    // Runs from the far end down so that a chip takes its neighbour's word before that is
    // overwritten; the last chip's word drops off.
    for(size_t chip = m->shift.size() - 1; chip > 0; chip--) m->shift[chip] = m->shift[chip - 1];
    m->shift[0] = word;
}

}  // namespace

void led_chain_model_receive(LedChainModel* m, const uint8_t* bytes, size_t size) {
    if(!m->s.powered) return;
    // Most of a frame is pixel data with LE low: those clocks only shift, and
    // go in whole bytes and words; a byte that moves LE goes clock by clock.
    size_t i = 0;
    while(i < size) {
        // LE must also have been low before these bytes: if it was high, their first clock is a
        // falling edge that has to issue a command, which only clock() does. The size test comes
        // first so that no byte past the end is read.
        if(!m->le && i + 4 <= size && !((bytes[i] | bytes[i + 1] | bytes[i + 2] | bytes[i + 3]) & kLeBits)) {
            shift_word(m, bytes + i);
            i += 4;
        } else if(!m->le && !(bytes[i] & kLeBits)) {
            shift_four(m, bytes[i++]);
        } else {
            for(int c = 3; c >= 0; c--) clock(m, (bytes[i] >> (2 * c + 1)) & 1, (bytes[i] >> (2 * c)) & 1);
            i++;
        }
    }
    // LE falls here without a further clock, so the command runs and nothing shifts.
    if(m->le) {
        command(m, m->le_count);
        m->le_count = 0;
        m->le = false;
    }
}

void led_chain_model_set_power(LedChainModel* m, bool on) {
    if(on == m->s.powered) return;
    if(!on) {
        // Counters, configuration and outputs_enabled go back to their defaults, but the command
        // history is carried over. Switching on again therefore has only the flag to change.
        LedChainModelState fresh;
        fresh.powered = false;
        fresh.commands = std::move(m->s.commands);
        m->s = fresh;
        m->shift = {};
        m->memory = {};
        m->le = false;
        m->le_count = 0;
        m->preactive = false;
    }
    m->s.powered = on;
}

std::array<uint16_t, kLedChainWidth * kLedChainHeight * 3> led_chain_model_grey(const LedChainModel* m) {
    std::array<uint16_t, kLedChainWidth * kLedChainHeight * 3> out{};
    for(int chip = 0; chip < kLedChainChips; chip++) {
        const int block = chip / 3, byte = 2 - chip % 3;
        for(uint32_t column = 0; column < kColumnsPerChip; column++) {
            for(uint32_t line = 0; line < kLines; line++) {
                const int x = block * int(kColumnsPerChip) + int(column), y = row_of_line(line);
                out[3 * (x + kLedChainWidth * y) + byte] = m->memory[chip][column][line];
            }
        }
    }
    return out;
}

double led_chain_model_current(uint16_t cfg2) {
    // 0x03FE has gain 255 and bit 9 high, giving 1.0; 0x01FE has bit 9 low and gives 0.25.
    const double gain = (((cfg2 >> 1) & 0xFFu) + 1) / 256.0;
    return (cfg2 >> 9) & 1u ? gain : gain / 4;
}

std::array<uint8_t, kLedChainWidth * kLedChainHeight * 3> led_chain_model_picture(const LedChainModel* m) {
    std::array<uint8_t, kLedChainWidth * kLedChainHeight * 3> out{};
    if(!m->s.powered || !m->s.outputs_enabled) return out;
    const auto grey = led_chain_model_grey(m);
    double current[kLedChainChips];
    for(int chip = 0; chip < kLedChainChips; chip++) current[chip] = led_chain_model_current(m->s.cfg[chip][2]);
    for(size_t i = 0; i < grey.size(); i++) {
        const int x = int(i / 3) % kLedChainWidth, byte = int(i % 3);
        // Inverse of the mapping in led_chain_model_grey(): x = 29, byte 1 leads back to chip 4.
        const int chip = x / int(kColumnsPerChip) * 3 + 2 - byte;
        const double light = grey[i] / 65535.0 * current[chip];
        // Light stays within 0..1, so the result fits a byte. Half duty at full current gives 199;
        // a quarter gives 155.
        out[i] = static_cast<uint8_t>(std::lround(255.0 * std::pow(light, 1.0 / 2.8)));
    }
    return out;
}

const LedChainModelState& led_chain_model_state(const LedChainModel* m) { return m->s; }
