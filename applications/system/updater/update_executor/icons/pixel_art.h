// Indexed images written as rows of characters, packed at compile time into
// the toolkit's stored layout: the palette (blue, green, red, alpha per
// entry), then the rows, each pixel a palette index (the character's place
// in `keys`) packed from the high bits, rows padded to a whole byte. An art
// row of the wrong width or a character not in `keys` does not compile.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string_view>

// Not constexpr: reaching one of these while packing stops the compile.
void pixel_art_row_of_wrong_width();
void pixel_art_character_not_in_palette();

// One palette entry as 0xAARRGGBB.
using PixelArtColor = uint32_t;

template <size_t W, size_t H, unsigned Bpp>
struct PixelArt {
    static constexpr size_t kColors = size_t(1) << Bpp;
    static constexpr size_t kStride = (W * Bpp + 7) / 8;
    static constexpr size_t kSize = kColors * 4 + kStride * H;
    std::array<uint8_t, kSize> bytes{};
};

template <size_t W, size_t H, unsigned Bpp>
consteval PixelArt<W, H, Bpp> pixel_art_pack(const std::array<std::string_view, H>& art, std::string_view keys,
                                             const std::array<PixelArtColor, (size_t(1) << Bpp)>& palette) {
    static_assert(Bpp == 1 || Bpp == 2 || Bpp == 4 || Bpp == 8);
    using Art = PixelArt<W, H, Bpp>;
    Art out;
    for(size_t i = 0; i < Art::kColors; i++) {
        out.bytes[i * 4 + 0] = uint8_t(palette[i]);
        out.bytes[i * 4 + 1] = uint8_t(palette[i] >> 8);
        out.bytes[i * 4 + 2] = uint8_t(palette[i] >> 16);
        out.bytes[i * 4 + 3] = uint8_t(palette[i] >> 24);
    }
    uint8_t* rows = out.bytes.data() + Art::kColors * 4;
    for(size_t y = 0; y < H; y++) {
        if(art[y].size() != W) pixel_art_row_of_wrong_width();
        for(size_t x = 0; x < W; x++) {
            const size_t index = keys.find(art[y][x]);
            if(index == std::string_view::npos || index >= Art::kColors) pixel_art_character_not_in_palette();
            const size_t bit = x * Bpp;
            rows[y * Art::kStride + bit / 8] |= uint8_t(index << (8 - Bpp - bit % 8));
        }
    }
    return out;
}
