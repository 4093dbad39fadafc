// Writes images in the toolkit's stored format for tests: the 12-byte
// header as given (so tests can write broken ones), then the payload.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "lv_image_format.h"

struct TestImage {
    uint8_t magic = LV_IMAGE_HEADER_MAGIC;
    lv_color_format_t cf = LV_COLOR_FORMAT_ARGB8888;
    uint16_t flags = 0;
    uint16_t w = 0;
    uint16_t h = 0;
    uint16_t stride = 0;  // 0: the least for w
    std::vector<uint8_t> palette;  // 4 bytes an entry: blue, green, red, alpha
    std::vector<uint8_t> rows;     // h rows of stride bytes (and RGB565A8's alpha plane)
};

uint16_t test_image_min_stride(lv_color_format_t cf, uint16_t w);
std::vector<uint8_t> test_image_bytes(const TestImage& image);
// Whole file; false when it could not be written.
bool test_image_write(const std::string& path, const TestImage& image);
