// Pictures of the simulated displays for a person watching: PNG files, and a
// terminal view in 24-bit colour with two pixel rows in each character cell
// (upper half block: foreground the upper pixel, background the lower).
#pragma once
#include <cstdint>
#include <string>

// `channels` 3: blue, green, red bytes a pixel (the frame's RGB888 memory
// order); 1: one grey byte. Rows are `width * channels` bytes.
struct DisplayViewPicture {
    int width;
    int height;
    int channels;
    const uint8_t* pixels;
};

// False with `error` set when the file cannot be written.
bool display_view_write_png(const std::string& path, const DisplayViewPicture& picture, std::string* error);
// The picture as terminal text: ceil(height / 2) lines, each ending with a
// colour reset and a line feed.
std::string display_view_terminal(const DisplayViewPicture& picture);
