// The front display's encoding judged by the LED chain model, which decodes
// the two-line stream as the chips read it: every test frame must come back
// as the PWM values the grey-scale curve gives the flushed bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "display_view.h"
#include "front_display_encoding.h"
#include "led_chain_model.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace {

// 72 * 16 = 1152 pixels of three bytes each, so a Frame holds 3456 bytes.
constexpr int kW = 72, kH = 16;
using Frame = std::vector<uint8_t>;

// The curve in double precision, straight from its definition.
uint16_t reference_grey(uint8_t value, int brightness) {
    if(brightness == 0) return 0;
    if(brightness > 100) brightness = 100;
    // The exponent rises with brightness: 2.5 near 0, 2.65 at 50 and 2.8 at 100.
    const double g = brightness * ((2.8 - 2.5) / 100.0) + 2.5;
    // Rounding up keeps every non-zero value lit: value 1 at brightness 100 comes to about 0.012
    // and becomes 1.
    return static_cast<uint16_t>(std::ceil(brightness * 65535.0 / 100.0 * std::pow(value / 255.0, g)));
}

// Builds both lookup tables once for a fixed brightness; the tests also read gamma to know which
// grey each frame byte should become.
struct Encoder {
    uint16_t gamma[256];
    uint16_t index[FRONT_DISPLAY_SLOTS];
    std::vector<uint8_t> out = std::vector<uint8_t>(FRONT_DISPLAY_ENCODED_BYTES);
    explicit Encoder(uint8_t brightness) {
        front_display_gamma_lut_generate(gamma, brightness, FRONT_DISPLAY_GAMMA);
        front_display_index_lut_generate(index);
    }
    // Returns the encoder's own buffer, so the next call overwrites what an earlier reference
    // shows.
    const std::vector<uint8_t>& encode(const uint8_t* frame) {
        led_driver_encode_buffer(out.data(), frame, gamma, index);
        return out;
    }
};

Frame filled(uint8_t v) { return Frame(kW * kH * 3, v); }
Frame pixel(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    Frame f = filled(0);
    // Rows run left to right from the top: pixel (71, 0) takes bytes 213 to 215, and pixel (0, 1)
    // starts at 216.
    f[3 * (x + kW * y)] = r;
    f[3 * (x + kW * y) + 1] = g;
    f[3 * (x + kW * y) + 2] = b;
    return f;
}
// Red grows along x and green by 17 per row, so a pixel decoded in the wrong place shows up. Blue
// wraps at 256: at (71, 15) it is 692 & 0xFF = 180.
Frame gradient() {
    Frame f(kW * kH * 3);
    for(int y = 0; y < kH; y++) {
        for(int x = 0; x < kW; x++) {
            f[3 * (x + kW * y)] = static_cast<uint8_t>(x * 255 / (kW - 1));
            f[3 * (x + kW * y) + 1] = static_cast<uint8_t>(y * 255 / (kH - 1));
            f[3 * (x + kW * y) + 2] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
        }
    }
    return f;
}

}  // namespace

TEST(FrontDisplayEncoding, GreyScaleTableFollowsTheFloatCurve) {
    // 101 and 255 are out of range and must give the same table as 100.
    for(int brightness : {0, 1, 8, 50, 99, 100, 101, 255}) {
        uint16_t lut[256];
        front_display_gamma_lut_generate(lut, static_cast<uint8_t>(brightness), FRONT_DISPLAY_GAMMA);
        for(int i = 0; i < 256; i++) {
            // Single precision may land a ceiling on the next integer.
            ASSERT_LE(std::abs(int(lut[i]) - int(reference_grey(uint8_t(i), brightness))), 1)
                << "brightness " << brightness << " value " << i;
            // Entry 0 has no predecessor; from there on a brighter input may never give a darker
            // grey.
            if(i) {
                ASSERT_GE(lut[i], lut[i - 1]);
            }
        }
        const int b = brightness > 100 ? 100 : brightness;
        // Value 255 makes the power exactly 1, leaving an integer ceiling with no tolerance:
        // brightness 50 gives (3276750 + 99) / 100 = 32768.
        EXPECT_EQ(lut[255], (b * 65535 + 99) / 100) << brightness;
        EXPECT_EQ(lut[0], 0);
    }
}

TEST(FrontDisplayEncoding, ChainDecodesEveryTestFrameAtEveryBrightness) {
    const struct {
        const char* name;
        Frame frame;
    } frames[] = {
        {"white", filled(0xFF)},     {"black", filled(0)},
        {"top left", pixel(0, 0, 255, 128, 1)},       {"top right", pixel(71, 0, 255, 255, 255)},
        {"bottom left", pixel(0, 15, 9, 200, 77)},    {"bottom right", pixel(71, 15, 1, 2, 3)},
        {"block edges", pixel(24, 8, 255, 0, 0)},     {"gradient", gradient()},
    };
    for(uint8_t brightness : {100, 50, 8, 0}) {
        // One encoder serves all frames of a brightness, so data left in its buffer from the
        // previous frame would be caught.
        Encoder e(brightness);
        for(const auto& f : frames) {
            // A fresh chain for each frame makes the latch count and write address below belong to
            // that frame alone.
            LedChainModel* chain = led_chain_model_alloc();
            const auto& bytes = e.encode(f.frame.data());
            led_chain_model_receive(chain, bytes.data(), bytes.size());
            const auto grey = led_chain_model_grey(chain);
            size_t wrong = 0;
            // The model returns greys in frame byte order. Comparing with the encoder's own table
            // makes the match exact, since the curve itself is checked in the test above.
            for(size_t i = 0; i < grey.size(); i++) wrong += grey[i] != e.gamma[f.frame[i]];
            EXPECT_EQ(wrong, 0u) << f.name << " at " << int(brightness);
            // 1152 pixels at three per latch; black frames and brightness 0 need the full count
            // too.
            EXPECT_EQ(led_chain_model_state(chain).latches, 384u);
            EXPECT_EQ(led_chain_model_state(chain).write_address, 0u) << "a frame is exactly one address cycle";
            EXPECT_TRUE(led_chain_model_state(chain).commands.empty());
            led_chain_model_free(chain);
        }
    }
}

TEST(FrontDisplayEncoding, WhitePixelAtTheRightEndOfTheTopRowIsSlot1128Only) {
    Encoder e(100);
    const Frame f = pixel(71, 0, 255, 255, 255);
    const auto& bytes = e.encode(f.data());
    for(uint32_t t = 0; t < FRONT_DISPLAY_SLOTS; t++) {
        bool data = false;
        // Each slot is 12 bytes, one four-byte word per colour. The mask drops the odd bits, which
        // carry the latch line and may be set in a dark slot.
        for(uint32_t b = 0; b < 12; b++) data |= (bytes[12 * t + b] & 0x55) != 0;  // SDI bits only
        EXPECT_EQ(data, t == 1128) << "slot " << t;
    }
    uint16_t index[FRONT_DISPLAY_SLOTS];
    front_display_index_lut_generate(index);
    // The table maps a slot to its pixel number, x + 72 * y, here 71 + 0.
    EXPECT_EQ(index[1128], 71);
}

TEST(FrontDisplayEncoding, WordsCommandsAndRegisterWritesOnTheTwoLines) {
    uint8_t word[4];
    led_driver_encode_word(word, 0xA5C3, 0);
    // Each byte carries four data bits, highest first, in bits 6, 4, 2 and 0: nibble 0xA is 1010
    // and becomes 0x44, 0xC is 1100 and becomes 0x50.
    EXPECT_EQ(std::vector<uint8_t>(word, word + 4), (std::vector<uint8_t>{0x44, 0x11, 0x50, 0x05}));
    led_driver_encode_word(word, 0, LedDriverCmdDataLatch);
    // A command is told by how many clocks at the end of the word hold the latch line high: one
    // here, in bit 1 of the last byte.
    EXPECT_EQ(word[3], 0x02);
    led_driver_encode_word(word, 0, LedDriverCmdPreactive);
    // Fourteen latch clocks: two in the first byte and four in each of the other three.
    EXPECT_EQ(std::vector<uint8_t>(word, word + 4), (std::vector<uint8_t>{0x0A, 0xAA, 0xAA, 0xAA}));

    // The chip set-up, decoded by the chain: each chip holds its colour's value.
    LedChainModel* chain = led_chain_model_alloc();
    const struct {
        LedDriverCommand cmd;
        uint16_t values[3];
    } setup[] = {
        {LedDriverCmdWriteCfg1, {0x1730, 0x1730, 0x1730}}, {LedDriverCmdWriteCfg2, {0x7FFF, 0x73FF, 0x5FFF}},
        {LedDriverCmdWriteCfg3, {0x41F7, 0x41F7, 0x41F7}}, {LedDriverCmdWriteCfg4, {0x4001, 0x4001, 0x4001}},
        {LedDriverCmdEnOp, {0, 0, 0}},
    };
    for(const auto& s : setup) {
        uint8_t out[FRONT_DISPLAY_REG_WRITE_BYTES];
        led_driver_encode_reg_write(out, s.cmd, s.values);
        led_chain_model_receive(chain, out, sizeof(out));
    }
    // Held by reference, so the counters checked further down include bytes received after this
    // line.
    const LedChainModelState& st = led_chain_model_state(chain);
    EXPECT_TRUE(st.outputs_enabled);
    // Holds only if the register write encoder sends Preactive ahead of each configuration word.
    EXPECT_EQ(st.refused_cfg_writes, 0u);
    // Only configuration 2 differs between colours, so it alone shows that each value reaches the
    // right chip: chip 0 gets 0x7FFF, chip 1 gets 0x73FF, chip 2 gets 0x5FFF.
    for(int chip = 0; chip < kLedChainChips; chip++) {
        EXPECT_EQ(st.cfg[chip][1], 0x1730) << chip;
        // Byte 2 - chip % 3 of each pixel: values[0] for byte 2, values[2] for byte 0.
        EXPECT_EQ(st.cfg[chip][2], setup[1].values[chip % 3]) << chip;
        EXPECT_EQ(st.cfg[chip][3], 0x41F7) << chip;
        EXPECT_EQ(st.cfg[chip][4], 0x4001) << chip;
    }
    // A vsync byte resets the latch address; a configuration write without
    // Preactive is refused.
    const uint8_t vsync = 0xA8;
    led_chain_model_receive(chain, &vsync, 1);
    EXPECT_EQ(st.vsyncs, 1u);
    uint8_t bare[4];
    led_driver_encode_word(bare, 0x1234, LedDriverCmdWriteCfg1);
    led_chain_model_receive(chain, bare, 4);
    // The count was 0 after the set-up, so this one refusal comes from the bare word.
    EXPECT_EQ(st.refused_cfg_writes, 1u);
    led_chain_model_free(chain);
}

// The chips' current gain shows in the picture: a white frame through the
// chip set-up, with one colour's configuration 2 changed, saved as PNG and
// read back. The shipped set-up runs every colour at full current.
TEST(FrontDisplayEncoding, CurrentGainOfEachColourShowsInThePng) {
    const struct {
        const char* what;
        uint16_t cfg2[3];  // values[0] (byte 2, red) .. values[2] (byte 0, blue)
        // Expected PNG pixel. The 21 in the last case shows that gain 0 still leaves a little
        // current.
        uint8_t rgb[3];
    } cases[] = {
        {"shipped set-up", {0x7FFF, 0x73FF, 0x5FFF}, {255, 255, 255}},
        // gain 63: a quarter of the current, 255 * 0.25^(1/2.8) = 155
        {"red gain 63", {0x7E7F, 0x73FF, 0x5FFF}, {155, 255, 255}},
        {"blue on the quarter range", {0x7FFF, 0x73FF, 0x5DFF}, {255, 255, 155}},
        {"green gain 0 on the quarter range", {0x7FFF, 0x7001, 0x5FFF}, {255, 21, 255}},
    };
    const Frame white = filled(0xFF);
    // Full brightness puts every white byte at grey 65535, so only the current gain can dim a
    // colour. The curve's exponent is then 2.8, the one undone in the expected values.
    Encoder e(100);
    for(const auto& c : cases) {
        // A new chain per case keeps one case's configuration out of the next.
        LedChainModel* chain = led_chain_model_alloc();
        const struct {
            LedDriverCommand cmd;
            uint16_t values[3];
        } setup[] = {
            {LedDriverCmdWriteCfg1, {0x1730, 0x1730, 0x1730}}, {LedDriverCmdWriteCfg2, {c.cfg2[0], c.cfg2[1], c.cfg2[2]}},
            {LedDriverCmdWriteCfg3, {0x41F7, 0x41F7, 0x41F7}}, {LedDriverCmdWriteCfg4, {0x4001, 0x4001, 0x4001}},
            {LedDriverCmdEnOp, {0, 0, 0}},
        };
        for(const auto& s : setup) {
            uint8_t out[FRONT_DISPLAY_REG_WRITE_BYTES];
            led_driver_encode_reg_write(out, s.cmd, s.values);
            led_chain_model_receive(chain, out, sizeof(out));
        }
        const auto& bytes = e.encode(white.data());
        led_chain_model_receive(chain, bytes.data(), bytes.size());
        const auto picture = led_chain_model_picture(chain);
        const std::string path = ::testing::TempDir() + "/front_gain.png";
        std::string error;
        ASSERT_TRUE(display_view_write_png(path, {kW, kH, 3, picture.data()}, &error)) << error;
        int w = 0, h = 0, n = 0;
        // The last argument forces three channels per pixel whatever the file holds, which the 3 *
        // i + k indexing relies on.
        uint8_t* png = stbi_load(path.c_str(), &w, &h, &n, 3);
        // Stops on a failed load, before the loop and the message below read through the pointer.
        ASSERT_TRUE(png) << c.what;
        size_t wrong = 0;
        for(int i = 0; i < kW * kH; i++) {
            for(int k = 0; k < 3; k++) wrong += png[3 * i + k] != c.rgb[k];
        }
        // The whole picture is one colour, so the top left pixel is enough to show what went
        // wrong.
        EXPECT_EQ(wrong, 0u) << c.what << ": top left is " << int(png[0]) << "," << int(png[1]) << "," << int(png[2]);
        stbi_image_free(png);
        led_chain_model_free(chain);
    }
}
