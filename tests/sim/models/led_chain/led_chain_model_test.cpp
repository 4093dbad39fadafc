// The chain fed as a controller drives it: commands whose LE stretch starts
// anywhere inside a byte, words that do not start on a byte, and runs cut
// anywhere LE is low. What the chain stores must not depend on where the
// bytes and runs fall.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "led_chain_model.h"

namespace {

constexpr int kChips = kLedChainChips;
constexpr uint32_t kAddresses = 16 * 24;

// Clocks as OCTOSPI1 sends them: four a byte, the first in the top bit pair.
struct Stream {
    std::vector<uint8_t> bytes;
    int clocks = 0;
    void clock(bool le, bool sdi) {
        if(clocks % 4 == 0) bytes.push_back(0);
        const int pair = 3 - clocks % 4;
        bytes.back() |= uint8_t((le << 1 | sdi) << (2 * pair));
        clocks++;
    }
    // Every chip's word, the farthest chip's first, the last `le_clocks`
    // clocks with LE high.
    void command(const std::array<uint16_t, kChips>& words, int le_clocks) {
        for(int chip = kChips - 1; chip >= 0; chip--) {
            for(int bit = 15; bit >= 0; bit--) {
                const int left = chip * 16 + bit;  // clocks after this one
                clock(left < le_clocks, (words[chip] >> bit) & 1);
            }
        }
    }
    // Padding the chain shifts out again before the next command ends.
    void idle(int n, std::mt19937& rng) {
        for(int i = 0; i < n; i++) clock(false, rng() & 1);
    }
};

}  // namespace

TEST(LedChainModel, StoresTheSameWhereverCommandsAndRunsFallInTheBytes) {
    std::mt19937 rng(7);
    for(int round = 0; round < 20; round++) {
        Stream s;
        std::array<std::array<uint16_t, kChips>, kAddresses> memory{};
        std::array<std::array<uint16_t, 5>, kChips> cfg{};
        uint32_t address = 0, latches = 0, vsyncs = 0;
        std::vector<uint32_t> commands;
        for(int op = 0; op < 900; op++) {
            s.idle(int(rng() % 8), rng);
            std::array<uint16_t, kChips> words;
            for(uint16_t& w : words) w = uint16_t(rng());
            const uint32_t pick = rng() % 16;
            if(pick < 12) {  // a data latch
                s.command(words, 1);
                for(int chip = 0; chip < kChips; chip++) memory[address][chip] = words[chip];
                address = (address + 1) % kAddresses;
                latches++;
            } else if(pick < 13) {
                s.command(words, 3);
                commands.push_back(3);
                address = 0;
                vsyncs++;
            } else {  // Preactive, then one configuration register
                const uint32_t reg = 4 + 2 * (rng() % 4);
                s.command(words, 14);
                commands.push_back(14);
                s.idle(int(rng() % 8), rng);
                std::array<uint16_t, kChips> values;
                for(uint16_t& w : values) w = uint16_t(rng());
                s.command(values, int(reg));
                commands.push_back(reg);
                for(int chip = 0; chip < kChips; chip++) cfg[chip][(reg - 2) / 2] = values[chip];
            }
        }
        s.idle(int(rng() % 8), rng);

        LedChainModel* m = led_chain_model_alloc();
        // Runs may end only where the lines idle low: after a byte whose
        // last clock has LE low.
        size_t from = 0;
        while(from < s.bytes.size()) {
            size_t to = std::min(s.bytes.size(), from + 1 + rng() % 50);
            while(to < s.bytes.size() && (s.bytes[to - 1] & 0x02)) to++;
            led_chain_model_receive(m, s.bytes.data() + from, to - from);
            from = to;
        }
        const LedChainModelState& st = led_chain_model_state(m);
        EXPECT_EQ(st.latches, latches) << round;
        EXPECT_EQ(st.vsyncs, vsyncs) << round;
        EXPECT_EQ(st.write_address, address) << round;
        EXPECT_EQ(st.commands, commands) << round;
        EXPECT_EQ(st.refused_cfg_writes, 0u) << round;
        for(int chip = 0; chip < kChips; chip++) {
            for(int reg = 1; reg <= 4; reg++) EXPECT_EQ(st.cfg[chip][reg], cfg[chip][reg]) << round << " " << chip;
        }
        // Memory through the picture's PWM values: chip i holds byte 2 - i % 3
        // of block i / 3; the first 16 latches of a column are its scan lines.
        const auto grey = led_chain_model_grey(m);
        int wrong = 0;
        for(uint32_t a = 0; a < kAddresses; a++) {
            const int column = int(a / 16), line = int(a % 16), row = line < 8 ? 15 - line : line - 8;
            for(int chip = 0; chip < kChips; chip++) {
                const int x = chip / 3 * 24 + column, byte = 2 - chip % 3;
                wrong += grey[3 * (x + kLedChainWidth * row) + byte] != memory[a][chip];
            }
        }
        EXPECT_EQ(wrong, 0) << round;
        led_chain_model_free(m);
    }
}
