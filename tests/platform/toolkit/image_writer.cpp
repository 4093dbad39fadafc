/*
 * test_image_bytes lays out the header, palette and rows in memory, and test_image_write puts that
 * result in a file. The sizes of palette and rows are not checked against the header, so a test
 * can make them disagree.
 */
#include "image_writer.h"

#include <stdio.h>

// Rounds the bits of a row up to whole bytes: 10 pixels at 1 bit need 2.
uint16_t test_image_min_stride(lv_color_format_t cf, uint16_t w) {
    return (uint16_t)((w * lv_color_format_get_bpp(cf) + 7) / 8);
}

std::vector<uint8_t> test_image_bytes(const TestImage& img) {
    uint16_t stride = img.stride ? img.stride : test_image_min_stride(img.cf, img.w);
    // The 16-bit fields are stored low byte first.
    std::vector<uint8_t> out = {img.magic,
                                (uint8_t)img.cf,
                                (uint8_t)img.flags,
                                (uint8_t)(img.flags >> 8),
                                (uint8_t)img.w,
                                (uint8_t)(img.w >> 8),
                                (uint8_t)img.h,
                                (uint8_t)(img.h >> 8),
                                (uint8_t)stride,
                                (uint8_t)(stride >> 8),
                                0,
                                0};
    out.insert(out.end(), img.palette.begin(), img.palette.end());
    out.insert(out.end(), img.rows.begin(), img.rows.end());
    return out;
}

bool test_image_write(const std::string& path, const TestImage& image) {
    std::vector<uint8_t> bytes = test_image_bytes(image);
    FILE* f = fopen(path.c_str(), "wb");
    if(!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write, and so that an error
    // in flushing also counts.
    return fclose(f) == 0 && ok;
}
