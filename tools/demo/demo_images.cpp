// demo-images DIR: writes the card's images of the success screen,
// checkmark_front_8x8.image and checkmark_back_11x11.image, into DIR in the
// toolkit's stored format.
#include <cstdio>
#include <string>

#include "image_writer.h"
#include "pixel_art.h"

namespace {

constexpr PixelArtColor kClear = 0x00000000;

// The three characters take indices 0 to 2; two bits a pixel give four palette entries, so a
// second kClear fills the last.
constexpr auto kCheckFront = pixel_art_pack<8, 8, 2>(
    {
        "........",
        ".......G",
        "......Gg",
        "G....Gg.",
        "gG..Gg..",
        ".gGGg...",
        "..gG....",
        "...g....",
    },
    ".Gg", {kClear, 0xFF20E040, 0xFF107020, kClear});

constexpr auto kCheckBack = pixel_art_pack<11, 11, 1>(
    {
        "...........",
        "..........#",
        ".........##",
        "........##.",
        "#......##..",
        "##....##...",
        ".##..##....",
        "..####.....",
        "...##......",
        "...........",
        "...........",
    },
    ".#", {kClear, 0xFFFFFFFF});

// The caller must pair format with Bpp, I2 with 2 and I1 with 1, since the format goes into the
// image as given.
template <size_t W, size_t H, unsigned Bpp>
bool write(const std::string& path, const PixelArt<W, H, Bpp>& art, lv_color_format_t format) {
    using Art = PixelArt<W, H, Bpp>;
    TestImage image;
    image.cf = format;
    image.w = W;
    image.h = H;
    // The packed bytes start with the palette at four bytes a colour, so rows begin at byte 16 for
    // four colours and at 8 for two.
    image.palette.assign(art.bytes.begin(), art.bytes.begin() + Art::kColors * 4);
    image.rows.assign(art.bytes.begin() + Art::kColors * 4, art.bytes.end());
    if(test_image_write(path, image)) return true;
    std::fprintf(stderr, "demo-images: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if(argc != 2) {
        std::fprintf(stderr, "usage: demo-images DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // The && stops at the first failure: the back image is not tried if the front one fails, and a
    // front image already written stays if the back one fails.
    const bool ok = write(dir + "/checkmark_front_8x8.image", kCheckFront, LV_COLOR_FORMAT_I2) &&
                    write(dir + "/checkmark_back_11x11.image", kCheckBack, LV_COLOR_FORMAT_I1);
    return ok ? 0 : 1;
}
