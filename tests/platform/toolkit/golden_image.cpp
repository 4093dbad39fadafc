/*
 * Both entry points reduce their input to rows without padding in PNG channel order, then share
 * one function that either rewrites the reference or compares against it. Frames from the toolkit
 * need their padding dropped and their colour bytes swapped, while a PNG is used as decoded.
 * Results are reported through gtest, and a fatal assertion here leaves only the function it
 * stands in, so the calling test runs on.
 */
#include "golden_image.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <vector>

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace {

// The frame as PNG bytes: RGB for RGB888, grey for L8.
std::vector<uint8_t> to_png_pixels(const uint8_t* pixels, int width, int height, int stride, lv_color_format_t cf,
                                   int* channels) {
    *channels = cf == LV_COLOR_FORMAT_L8 ? 1 : 3;
    std::vector<uint8_t> out((size_t)width * height * *channels);
    for(int y = 0; y < height; y++) {
        for(int x = 0; x < width; x++) {
            // The source steps by stride and the output by width, which drops the row padding. At
            // width 3, stride 12 and 3 channels, pixel x 1 of row 2 moves from byte 27 to byte 21.
            const uint8_t* p = pixels + (size_t)y * stride + (size_t)x * *channels;
            uint8_t* o = &out[((size_t)y * width + x) * *channels];
            if(*channels == 1) {
                o[0] = p[0];
            } else {
                // The frame stores blue first and PNG wants red first.
                o[0] = p[2];
                o[1] = p[1];
                o[2] = p[0];
            }
        }
    }
    return out;
}

}  // namespace

namespace {

// `actual`: `channels` bytes a pixel in PNG order, rows without padding.
void expect_same_as_reference(const std::string& name, const std::vector<uint8_t>& actual, int width, int height,
                              int channels) {
    std::string reference = std::string(YORA_GOLDEN_DIR) + "/" + name + ".png";
    const char* update = getenv("YORA_UPDATE_GOLDEN");
    // Only the exact value "1" counts. In this mode nothing is compared, so the test passes if the
    // file can be written.
    if(update && std::string(update) == "1") {
        ASSERT_TRUE(stbi_write_png(reference.c_str(), width, height, channels, actual.data(), width * channels))
            << "cannot write " << reference;
        return;
    }
    int rw = 0, rh = 0, rc = 0;
    // Asking for `channels` makes stb convert the reference to the layout of `actual`, so one
    // index serves both buffers. The channel count of the file itself lands in rc and plays no
    // part in the comparison.
    uint8_t* ref = stbi_load(reference.c_str(), &rw, &rh, &rc, channels);
    bool same = ref && rw == width && rh == height;
    size_t differing = 0;
    std::vector<uint8_t> diff((size_t)width * height * 3);
    for(int i = 0; i < width * height; i++) {
        // Without a usable reference every pixel counts as differing and `ref` is not read, since
        // it may be null or have other dimensions.
        bool differs = !same;
        uint8_t grey = 0;
        if(same) {
            // The match is exact: a difference of 1 in one channel marks the pixel.
            for(int c = 0; c < channels; c++) differs |= ref[(size_t)i * channels + c] != actual[(size_t)i * channels + c];
            // A third of the first channel is at most 85, dim enough for the red marks to stand
            // out.
            grey = ref[(size_t)i * channels] / 3;
        }
        if(differs) differing++;
        diff[(size_t)i * 3 + 0] = differs ? 255 : grey;
        diff[(size_t)i * 3 + 1] = differs ? 0 : grey;
        diff[(size_t)i * 3 + 2] = differs ? 0 : grey;
    }
    if(ref) stbi_image_free(ref);
    if(same && differing == 0) return;
    // The result is ignored because the folder may remain from an earlier failure.
    mkdir(YORA_GOLDEN_OUT, 0755);
    std::string base = std::string(YORA_GOLDEN_OUT) + "/" + name;
    stbi_write_png((base + ".actual.png").c_str(), width, height, channels, actual.data(), width * channels);
    // The diff has three channels even for an L8 frame, as its marks are red.
    stbi_write_png((base + ".diff.png").c_str(), width, height, 3, diff.data(), width * 3);
    ADD_FAILURE() << "frame differs from " << reference
                  << (ref || same ? "" : " (missing or another size)") << ": " << differing << " pixels; see "
                  << base << ".actual.png and .diff.png (YORA_UPDATE_GOLDEN=1 rewrites the reference)";
}

}  // namespace

void expect_golden(const std::string& name, const uint8_t* pixels, int width, int height, int stride,
                   lv_color_format_t cf) {
    int channels;
    const std::vector<uint8_t> actual = to_png_pixels(pixels, width, height, stride, cf, &channels);
    expect_same_as_reference(name, actual, width, height, channels);
}

void expect_golden_png(const std::string& name, const std::string& png) {
    int width = 0, height = 0, channels = 0;
    // The final 0 keeps the channels the file has, and the reference is then loaded with that same
    // number.
    uint8_t* pixels = stbi_load(png.c_str(), &width, &height, &channels, 0);
    ASSERT_NE(pixels, nullptr) << "cannot read " << png << ": " << stbi_failure_reason();
    // Copied so that stb's buffer can be released before the comparison, whatever its outcome.
    const std::vector<uint8_t> actual(pixels, pixels + size_t(width) * height * channels);
    stbi_image_free(pixels);
    expect_same_as_reference(name, actual, width, height, channels);
}
