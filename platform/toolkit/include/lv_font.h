// Fonts as the renderer sees them: a glyph's box and advance, and its
// bitmap as 8-bit coverage.
#pragma once
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_FONT_GLYPH_FORMAT_NONE = 0,
    LV_FONT_GLYPH_FORMAT_A1 = 0x01,
    LV_FONT_GLYPH_FORMAT_A2 = 0x02,
    LV_FONT_GLYPH_FORMAT_A4 = 0x04,
    LV_FONT_GLYPH_FORMAT_A8 = 0x08,
} lv_font_glyph_format_t;

typedef struct {
    const lv_font_t* resolved_font;  // the font (or fallback) that has the glyph
    uint16_t adv_w;                  // whole pixels to the next glyph, kerning included
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;  // box left from the pen
    int16_t ofs_y;  // box bottom above the base line
    lv_font_glyph_format_t format;
    uint8_t is_placeholder;  // the font lacks the letter: a box is drawn
    union {
        uint32_t index;
        const void* src;
    } gid;
} lv_font_glyph_dsc_t;

struct _lv_font_t {
    // False when the font has no such letter (dsc_out then describes a
    // placeholder of the font's size).
    bool (*get_glyph_dsc)(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter,
                          uint32_t letter_next);
    // The glyph as box_w x box_h bytes of coverage (0..255) in draw_buf's
    // data, rows of box_w bytes; null when it cannot be given.
    const void* (*get_glyph_bitmap)(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t* draw_buf);
    int32_t line_height;
    int32_t base_line;  // from the bottom of the line
    uint8_t subpx;
    uint8_t kerning;
    int8_t underline_position;
    int8_t underline_thickness;
    const void* dsc;  // the font's own data
    const lv_font_t* fallback;
    void* user_data;
};

// With fallback fonts tried in turn.
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter,
                           uint32_t letter_next);
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next);
int32_t lv_font_get_line_height(const lv_font_t* font);

// A font file of the toolkit's binary format (as `lv_font_conv --format bin`
// writes it), read through the file layer. Null, with a log line, when the
// file cannot be read or is not a sound font.
lv_font_t* lv_binfont_create(const char* path);
void lv_binfont_destroy(lv_font_t* font);

#ifdef __cplusplus
}
#endif
