// yora-display-demo: the test frames of both displays through their device
// models, shown as the terminal view (and, with --png DIR, written as PNGs):
// the front frames are encoded as the driver sends them and decoded by the
// LED chain; the back frames reach the SSD1320 panel as its command stream.
//
//   yora-display-demo [--png DIR] [--brightness N] [--hold-ms N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "display_view.h"
#include "front_display_encoding.h"
#include "led_chain_model.h"
#include "ssd1320_model.h"

namespace {

// The name goes into the printed title and the PNG file name, as in front_white.png.
struct Named {
    std::string name;
    std::vector<uint8_t> frame;
};

// Frames are stored row by row with three bytes a pixel, blue first and red last, so pixel (x, y)
// starts at 3 * (x + w * y).
std::vector<Named> front_frames() {
    const int w = kLedChainWidth, h = kLedChainHeight;
    auto blank = [&] { return std::vector<uint8_t>(w * h * 3, 0); };
    std::vector<Named> out;
    out.push_back({"white", std::vector<uint8_t>(w * h * 3, 255)});
    auto corners = blank();
    // The corners are written out for 72 x 16 pixels and must change along with the chain's size.
    for(auto [x, y] : {std::pair{0, 0}, {71, 0}, {0, 15}, {71, 15}}) {
        for(int b = 0; b < 3; b++) corners[3 * (x + w * y) + b] = 255;
    }
    out.push_back({"corners", corners});
    auto grad = blank();
    for(int y = 0; y < h; y++) {
        for(int x = 0; x < w; x++) {
            // Dividing by h - 1 makes the last row exactly 255; with 16 rows, row 7 gives 7 * 255
            // / 15 = 119.
            grad[3 * (x + w * y) + 0] = static_cast<uint8_t>(y * 255 / (h - 1));  // blue
            grad[3 * (x + w * y) + 2] = static_cast<uint8_t>(x * 255 / (w - 1));  // red
        }
    }
    out.push_back({"gradient", grad});
    return out;
}

// Here a pixel is one grey byte, at x + w * y. The gradient runs only from left to right.
std::vector<Named> back_frames() {
    const int w = kSsd1320Width, h = kSsd1320Height;
    std::vector<Named> out;
    out.push_back({"white", std::vector<uint8_t>(w * h, 255)});
    std::vector<uint8_t> corners(w * h, 0);
    for(auto [x, y] : {std::pair{0, 0}, {159, 0}, {0, 79}, {159, 79}}) corners[x + w * y] = 255;
    out.push_back({"corners", corners});
    std::vector<uint8_t> grad(w * h);
    for(int y = 0; y < h; y++) {
        for(int x = 0; x < w; x++) grad[x + w * y] = static_cast<uint8_t>(x * 255 / (w - 1));
    }
    out.push_back({"gradient", grad});
    return out;
}

// Takes one frame through the driver's encoding and a new chain model, so nothing carries over
// from the frame before. Brightness acts through the gamma table the encoder looks values up in.
// The registers are written before the picture data, in the order the driver model expects to see
// them here: current gains, then the enable command.
std::vector<uint8_t> through_chain(const std::vector<uint8_t>& frame, uint8_t brightness) {
    uint16_t gamma[256], index[FRONT_DISPLAY_SLOTS];
    front_display_gamma_lut_generate(gamma, brightness, FRONT_DISPLAY_GAMMA);
    front_display_index_lut_generate(index);
    LedChainModel* chain = led_chain_model_alloc();
    uint8_t reg[FRONT_DISPLAY_REG_WRITE_BYTES];
    // The chips' current as the driver sets it up; unset, they run at the least.
    const uint16_t gain[3] = {0x7FFF, 0x73FF, 0x5FFF};
    led_driver_encode_reg_write(reg, LedDriverCmdWriteCfg2, gain);
    led_chain_model_receive(chain, reg, sizeof(reg));
    const uint16_t none[3] = {0, 0, 0};
    led_driver_encode_reg_write(reg, LedDriverCmdEnOp, none);
    led_chain_model_receive(chain, reg, sizeof(reg));
    std::vector<uint8_t> bytes(FRONT_DISPLAY_ENCODED_BYTES);
    led_driver_encode_buffer(bytes.data(), frame.data(), gamma, index);
    led_chain_model_receive(chain, bytes.data(), bytes.size());
    const auto picture = led_chain_model_picture(chain);
    led_chain_model_free(chain);
    return std::vector<uint8_t>(picture.begin(), picture.end());
}

// Sends one frame to a new panel model: supply on, then the setup bytes as commands, then the
// pixels as data. The flag passed to ssd1320_model_receive tells the two kinds of byte apart.
std::vector<uint8_t> through_panel(const std::vector<uint8_t>& frame) {
    Ssd1320Model* panel = ssd1320_model_alloc({});
    ssd1320_model_set_supply(panel, true);
    // Full contrast, so the test frames span the picture's whole range.
    const uint8_t setup[] = {0xA8, 0x4F, 0xD3, 0x78, 0xA2, 0x00, 0xA1, 0xC0, 0x20, 0x00, 0xBF, 0x81, 0xFF,
                             0xAF, 0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};
    for(uint8_t b : setup) ssd1320_model_receive(panel, false, b);
    // Two neighbouring pixels share a byte, each cut to its upper four bits, the left one in the
    // low half: 0x80 followed by 0xFF is sent as 0xF8. Pixels are taken in pairs, so the frame
    // needs an even number of them.
    for(size_t i = 0; i + 1 < frame.size(); i += 2) {
        ssd1320_model_receive(panel, true, static_cast<uint8_t>((frame[i + 1] & 0xF0) | (frame[i] >> 4)));
    }
    const auto picture = ssd1320_model_picture(panel);
    ssd1320_model_free(panel);
    return std::vector<uint8_t>(picture.begin(), picture.end());
}

}  // namespace

// Reads the options, then shows the front frames and after them the back frames. It returns 2 for
// a bad command line and exits with 1 when a PNG cannot be written.
int main(int argc, char** argv) {
    std::string png_dir;
    int brightness = 100, hold_ms = 0;
    for(int i = 1; i < argc; i++) {
        // An option given last, without its value, fails this test and ends in the usage message.
        if(!std::strcmp(argv[i], "--png") && i + 1 < argc) {
            png_dir = argv[++i];
        } else if(!std::strcmp(argv[i], "--brightness") && i + 1 < argc) {
            brightness = std::atoi(argv[++i]);
        } else if(!std::strcmp(argv[i], "--hold-ms") && i + 1 < argc) {
            hold_ms = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--png DIR] [--brightness 0-100] [--hold-ms N]\n", argv[0]);
            return 2;
        }
    }
    std::string error;
    auto show = [&](const char* display, const Named& n, const DisplayViewPicture& p) {
        std::printf("%s %s\n%s", display, n.name.c_str(), display_view_terminal(p).c_str());
        // The terminal view is already printed by now, so a failed write loses only the files; the
        // first failure ends the program.
        if(!png_dir.empty() &&
           !display_view_write_png(png_dir + "/" + display + "_" + n.name + ".png", p, &error)) {
            std::fprintf(stderr, "yora-display-demo: %s\n", error.c_str());
            std::exit(1);
        }
    };
    for(const Named& n : front_frames()) {
        const auto picture = through_chain(n.frame, static_cast<uint8_t>(brightness));
        // The view only points at the pixels, so picture has to outlive the call to show.
        show("front", n, {kLedChainWidth, kLedChainHeight, 3, picture.data()});
    }
    for(const Named& n : back_frames()) {
        const auto picture = through_panel(n.frame);
        show("back", n, {kSsd1320Width, kSsd1320Height, 1, picture.data()});
    }
    // Without the flush, buffered output could stay unseen until the hold is over.
    std::fflush(stdout);
    if(hold_ms) std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    return 0;
}
