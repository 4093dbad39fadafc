// Seeds for the toolkit's fuzz targets: an image of every colour format our
// writer makes (as a file, kept indexed, and as a descriptor), written as
// <dir>/image_decoder_fuzz/<name>.
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "image_writer.h"

namespace {

// Puts the choice byte in front of the image, where the fuzz target reads it. The result of fclose
// counts because buffered bytes may reach the disk only then.
bool write(const std::string& path, uint8_t choice, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if(!f) return false;
    fputc(choice, f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if(argc != 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/image_decoder_fuzz";
    // The results are ignored since the folders may already exist; one that could not be made
    // shows up when write fails to open its file.
    mkdir(argv[1], 0755);
    mkdir(dir.c_str(), 0755);
    const lv_color_format_t formats[] = {
        LV_COLOR_FORMAT_L8,       LV_COLOR_FORMAT_I1,       LV_COLOR_FORMAT_I2,       LV_COLOR_FORMAT_I4,
        LV_COLOR_FORMAT_I8,       LV_COLOR_FORMAT_A1,       LV_COLOR_FORMAT_A2,       LV_COLOR_FORMAT_A4,
        LV_COLOR_FORMAT_A8,       LV_COLOR_FORMAT_RGB888,   LV_COLOR_FORMAT_ARGB8888, LV_COLOR_FORMAT_XRGB8888,
        LV_COLOR_FORMAT_RGB565,   LV_COLOR_FORMAT_ARGB8565, LV_COLOR_FORMAT_RGB565A8,
    };
    for(lv_color_format_t cf : formats) {
        TestImage img;
        img.cf = cf;
        img.w = 5;
        img.h = 3;
        // One byte over the minimum gives each row padding, so a reader that takes rows as tightly
        // packed goes wrong.
        img.stride = (uint16_t)(test_image_min_stride(cf, img.w) + 1);
        img.palette.assign(lv_color_format_palette_entries(cf) * 4, 0);
        for(size_t i = 0; i < img.palette.size(); i++) img.palette[i] = (uint8_t)(i * 37);
        // RGB565A8 carries a separate alpha plane after the colour rows, one byte a pixel: 5 * 3 =
        // 15 more bytes.
        size_t rows = (size_t)img.stride * img.h + (cf == LV_COLOR_FORMAT_RGB565A8 ? img.w * img.h : 0);
        for(size_t i = 0; i < rows; i++) img.rows.push_back((uint8_t)(i * 29 + 7));
        std::vector<uint8_t> bytes = test_image_bytes(img);
        std::string name = dir + "/cf" + std::to_string((int)cf);
        // Bit 0 of the choice selects the descriptor and bit 1 keeps the image indexed, hence 0, 2
        // and 1.
        if(!write(name + "_file", 0, bytes) || !write(name + "_indexed", 2, bytes) || !write(name + "_dsc", 1, bytes)) {
            perror(name.c_str());
            return 1;
        }
    }
    return 0;
}
