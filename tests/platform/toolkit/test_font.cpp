/*
 * get_dsc gives the box and leaves the letter in gid.index, from which get_bitmap later computes
 * the coverage, so no glyph table is stored.
 */
#include "test_font.h"

#include "lv_draw.h"

namespace {

// 15 bits of pattern per letter, top row first; the outer corners always
// set so every glyph's box shows.
uint16_t pattern(uint32_t letter) {
    // The product wraps at 32 bits, which spreads neighbouring letters into unlike patterns.
    uint32_t h = letter * 2654435761u;
    // Bits 14 and 12 are the ends of the top row, bits 2 and 0 those of the bottom row.
    return (uint16_t)(((h >> 13) & 0x7FFF) | 0x4005 | 0x1000);
}

bool get_dsc(const lv_font_t*, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t) {
    if(letter < 0x20 || letter > 0x7E) return false;
    dsc->adv_w = 4;
    dsc->box_w = letter == ' ' ? 0 : 3;
    dsc->box_h = letter == ' ' ? 0 : 5;
    dsc->ofs_x = 0;
    dsc->ofs_y = 0;
    dsc->format = LV_FONT_GLYPH_FORMAT_A8;
    dsc->gid.index = letter;
    return true;
}

const void* get_bitmap(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t* buf) {
    uint16_t bits = pattern(dsc->gid.index);
    // Bit 14 is the top left pixel. Rows are 3 bytes apart with no padding, so the buffer needs 15
    // bytes.
    for(int i = 0; i < 15; i++) buf->data[i] = (bits >> (14 - i)) & 1 ? 0xFF : 0x00;
    return buf->data;
}

}  // namespace

const lv_font_t toolkit_test_font = {
    .get_glyph_dsc = get_dsc,
    .get_glyph_bitmap = get_bitmap,
    .line_height = 7,
    .base_line = 1,
    .subpx = 0,
    .kerning = 0,
    .underline_position = 0,
    .underline_thickness = 0,
    .dsc = nullptr,
    .fallback = nullptr,
    .user_data = nullptr,
};
