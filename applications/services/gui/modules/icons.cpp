#include "icons.h"

namespace {

// Palette (blue, green, red, alpha), then 9 rows of 2 bytes, most
// significant bit first.
constexpr uint8_t kLoadError9x9[] = {
    0x00, 0x00, 0x00, 0x00,  // 0: transparent
    0xFF, 0xFF, 0xFF, 0xFF,  // 1: white
    0xFF, 0x80,              // #########
    0x80, 0x80,              // #.......#
    0xA2, 0x80,              // #.#...#.#
    0x94, 0x80,              // #..#.#..#
    0x88, 0x80,              // #...#...#
    0x94, 0x80,              // #..#.#..#
    0xA2, 0x80,              // #.#...#.#
    0x80, 0x80,              // #.......#
    0xFF, 0x80,              // #########
};

}  // namespace

const lv_image_dsc_t I_load_error_9x9 = {
    .header = {.magic = LV_IMAGE_HEADER_MAGIC, .cf = LV_COLOR_FORMAT_I1, .flags = 0, .w = 9, .h = 9, .stride = 2},
    .data_size = sizeof(kLoadError9x9),
    .data = kLoadError9x9,
    .reserved = nullptr,
};
