// Fonts compiled into the program: tables written by tools/fontgen from
// lv_font_conv's output, read through the toolkit's font interface. Glyphs
// are sorted by code; their coverage is 4 bits a pixel, two pixels a byte
// (high nibble first), each glyph starting on a byte of its own.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t code;
    uint16_t adv_fp;  // 1/16 px
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y;
    uint32_t bitmap_offset;  // into BakedFontData.bitmaps
} BakedFontGlyph;

typedef struct {
    const BakedFontGlyph* glyphs;
    size_t glyph_count;
    const uint8_t* bitmaps;
    size_t bitmaps_size;
} BakedFontData;

// The callbacks every baked lv_font_t carries; `dsc` is its BakedFontData.
bool baked_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter,
                              uint32_t letter_next);
const void* baked_font_get_glyph_bitmap(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t* draw_buf);

// The three fonts the font registry hands out without touching storage.
extern const lv_font_t lv_font_mivex_regular_5;
extern const lv_font_t lv_font_mivex_regular_9;
extern const lv_font_t lv_font_mivex_regular_7;

#ifdef __cplusplus
}
#endif
