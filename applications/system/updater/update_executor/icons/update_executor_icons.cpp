/*
 * Draws three icons as rows of characters, packs them at compile time into indexed image bytes,
 * and wraps each result in an LVGL image descriptor. A descriptor holds only a pointer to the
 * packed bytes, so the arrays must live as long as it does; as namespace constants they last for
 * the whole program. The size follows from the drawing: 12x12 at 1 bit takes 8 palette bytes plus
 * 12 rows of 2 bytes, 32 in all.
 */
#include "update_executor_icons.h"

#include "pixel_art.h"

namespace {

constexpr PixelArtColor kClear = 0x00000000;
constexpr PixelArtColor kWhite = 0xFFFFFFFF;

// An arrow down into a tray.
constexpr auto kInstallBack = pixel_art_pack<12, 12, 1>(
    {
        ".....##.....",
        ".....##.....",
        ".....##.....",
        ".....##.....",
        "..#..##..#..",
        "..##.##.##..",
        "...######...",
        "....####....",
        ".....##.....",
        "#..........#",
        "#..........#",
        "############",
    },
    ".#", {kClear, kWhite});

// A white cross on a red disc, its edge shaded. Only the first four palette
// entries are drawn; the rest are kept clear.
constexpr auto kErrorFront = pixel_art_pack<8, 8, 4>(
    {
        "..oRRo..",
        ".oRRRRo.",
        "oRWRRWRo",
        "RRRWWRRR",
        "RRRWWRRR",
        "oRWRRWRo",
        ".oRRRRo.",
        "..oRRo..",
    },
    ".RoW", {kClear, 0xFFE01818, 0xFF701010, kWhite, kClear, kClear, kClear, kClear, kClear, kClear, kClear,
              kClear, kClear, kClear, kClear, kClear});

// A cross in a ring.
constexpr auto kErrorBack = pixel_art_pack<11, 11, 1>(
    {
        "...#####...",
        "..#.....#..",
        ".#.......#.",
        "#..#...#..#",
        "#...#.#...#",
        "#....#....#",
        "#...#.#...#",
        "#..#...#..#",
        ".#.......#.",
        "..#.....#..",
        "...#####...",
    },
    ".#", {kClear, kWhite});

// Keeps the address of the art's bytes, so pass only objects with static storage. The format must
// agree with Bpp, since nothing here compares the two.
template <size_t W, size_t H, unsigned Bpp>
constexpr lv_image_dsc_t descriptor(const PixelArt<W, H, Bpp>& art, lv_color_format_t format) {
    lv_image_dsc_t dsc{};
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = format;
    dsc.header.w = W;
    dsc.header.h = H;
    dsc.header.stride = PixelArt<W, H, Bpp>::kStride;
    dsc.data_size = uint32_t(art.bytes.size());
    dsc.data = art.bytes.data();
    return dsc;
}

}  // namespace

extern "C" {
// The declarations in the header give these constants external linkage; a plain namespace-scope
// const would be local to its own source in C++.
const lv_image_dsc_t I_install_back_12x12 = descriptor(kInstallBack, LV_COLOR_FORMAT_I1);
const lv_image_dsc_t I_error_front_8x8 = descriptor(kErrorFront, LV_COLOR_FORMAT_I4);
const lv_image_dsc_t I_error_back_11x11 = descriptor(kErrorBack, LV_COLOR_FORMAT_I1);
}
