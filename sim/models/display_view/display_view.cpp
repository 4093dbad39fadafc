/*
 * Renders a picture as a PNG file or as coloured terminal text. Both paths fetch pixels through
 * one accessor that yields red, green, blue, so the caller's buffer must hold width * height *
 * channels bytes.
 */
#include "display_view.h"

#include <cerrno>
#include <cstring>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

struct Rgb {
    uint8_t r, g, b;
};

Rgb at(const DisplayViewPicture& p, int x, int y) {
    // Rows are packed without padding: at width 4 with 3 channels, pixel (1, 2) starts at byte 27.
    const uint8_t* px = p.pixels + (size_t(y) * p.width + x) * p.channels;
    if(p.channels == 1) return {px[0], px[0], px[0]};
    return {px[2], px[1], px[0]};
}

void colour(std::string& out, const char* kind, Rgb c) {
    out += "\x1b[";
    out += kind;
    out += ";2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b) + "m";
}

}  // namespace

bool display_view_write_png(const std::string& path, const DisplayViewPicture& p, std::string* error) {
    std::vector<uint8_t> rgb(size_t(p.width) * p.height * 3);
    for(int y = 0; y < p.height; y++) {
        for(int x = 0; x < p.width; x++) {
            const Rgb c = at(p, x, y);
            uint8_t* o = &rgb[(size_t(y) * p.width + x) * 3];
            o[0] = c.r, o[1] = c.g, o[2] = c.b;
        }
    }
    // Cleared so a failure without a system error does not report a stale reason.
    errno = 0;
    if(!stbi_write_png(path.c_str(), p.width, p.height, 3, rgb.data(), p.width * 3)) {
        if(error) *error = "cannot write " + path + (errno ? std::string(": ") + std::strerror(errno) : "");
        return false;
    }
    return true;
}

std::string display_view_terminal(const DisplayViewPicture& p) {
    std::string out;
    for(int y = 0; y < p.height; y += 2) {
        for(int x = 0; x < p.width; x++) {
            colour(out, "38", at(p, x, y));
            // An odd height leaves the last row unpaired: at height 5, y = 4 gets a black lower
            // half.
            colour(out, "48", y + 1 < p.height ? at(p, x, y + 1) : Rgb{0, 0, 0});
            out += "\u2580";
        }
        // Resetting before the line feed keeps the background colour from spilling into the next
        // line.
        out += "\x1b[0m\n";
    }
    return out;
}
