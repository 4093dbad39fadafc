/*
 * Serves glyphs from constant tables through the two LVGL font callbacks. The descriptor callback
 * finds the glyph by binary search and leaves its pointer in the descriptor; the bitmap callback
 * picks that up and expands the pixels, with no second search.
 */
#include "baked_font.h"

namespace {

const BakedFontGlyph* find_glyph(const BakedFontData& data, uint32_t letter) {
    size_t lo = 0, hi = data.glyph_count;
    while(lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if(data.glyphs[mid].code < letter)
            lo = mid + 1;
        else
            hi = mid;
    }
    // lo is now the first code not below the letter, or glyph_count if there is none, so the bound
    // is tested before the entry is read. This relies on ascending codes.
    return lo < data.glyph_count && data.glyphs[lo].code == letter ? &data.glyphs[lo] : nullptr;
}

}  // namespace

extern "C" bool baked_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter,
                                         uint32_t) {
    const auto& data = *(const BakedFontData*)font->dsc;
    const BakedFontGlyph* g = find_glyph(data, letter);
    if(!g) return false;
    // Rounded as the binary font loader rounds, so a baked font and the same
    // font from a card set text alike.
    dsc->adv_w = (uint16_t)((g->adv_fp + 8) >> 4);
    dsc->box_w = g->box_w;
    dsc->box_h = g->box_h;
    dsc->ofs_x = g->ofs_x;
    dsc->ofs_y = g->ofs_y;
    dsc->format = LV_FONT_GLYPH_FORMAT_A4;
    dsc->gid.src = g;
    return true;
}

extern "C" const void* baked_font_get_glyph_bitmap(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t* draw_buf) {
    const auto& data = *(const BakedFontData*)dsc->resolved_font->dsc;
    const auto* g = (const BakedFontGlyph*)dsc->gid.src;
    uint32_t count = (uint32_t)g->box_w * g->box_h;
    if(!count || count > draw_buf->data_size) return nullptr;
    // An odd pixel count still takes a whole last byte: 5 pixels need 3.
    if(g->bitmap_offset + (count + 1) / 2 > data.bitmaps_size) return nullptr;
    const uint8_t* in = data.bitmaps + g->bitmap_offset;
    uint8_t* out = draw_buf->data;
    for(uint32_t i = 0; i < count; i++) {
        // Pixels run on across row ends, so with a 3-pixel width the second row starts in a low
        // nibble.
        uint8_t v = (i & 1) ? (in[i / 2] & 0x0F) : (in[i / 2] >> 4);
        // Times 17 spreads 0..15 over 0..255 exactly: 8 becomes 136, 15 becomes 255.
        out[i] = (uint8_t)(v * 17);
    }
    return out;
}
