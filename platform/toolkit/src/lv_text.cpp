// Text: UTF-8 letters, widths in a font and where lines break.
#include "lv_internal.h"

// Decodes the letter at *index and moves the index past it: E2 82 AC gives (0x2 << 12) | (0x02 <<
// 6) | 0x2C = 0x20AC and a step of 3. A lead byte with no continuation byte after it comes back as
// its own value, one byte long. At the terminator it returns 0 but still steps on, so callers test
// for the end first or pass a copy of the index.
uint32_t lv_text_utf8_next(const char* text, uint32_t* index) {
    const auto* s = (const uint8_t*)text + *index;
    uint32_t c = s[0];
    uint32_t n = 1;
    // The tests run left to right and a terminator fails them, so a sequence cut off by the end of
    // the string is not read beyond it.
    if(c >= 0xF0 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80 && (s[3] & 0xC0) == 0x80) {
        c = ((c & 0x07) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
        n = 4;
    } else if(c >= 0xE0 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80) {
        c = ((c & 0x0F) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
        n = 3;
    } else if(c >= 0xC0 && (s[1] & 0xC0) == 0x80) {
        c = ((c & 0x1F) << 6) | (s[1] & 0x3Fu);
        n = 2;
    }
    *index += n;
    return c;
}

bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter,
                           uint32_t letter_next) {
    // Fonts are tried in fallback order, and the result is cleared before each so that a font that
    // failed leaves nothing behind.
    for(const lv_font_t* f = font; f; f = f->fallback) {
        *dsc_out = lv_font_glyph_dsc_t{};
        if(f->get_glyph_dsc && f->get_glyph_dsc(f, dsc_out, letter, letter_next)) {
            dsc_out->resolved_font = f;
            return true;
        }
    }
    // A letter no font has takes the width of a blank.
    *dsc_out = lv_font_glyph_dsc_t{};
    dsc_out->resolved_font = font;
    dsc_out->is_placeholder = 1;
    dsc_out->adv_w = font ? (uint16_t)(font->line_height / 2) : 0;
    return false;
}

uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next) {
    lv_font_glyph_dsc_t g;
    lv_font_get_glyph_dsc(font, &g, letter, letter_next);
    return g.adv_w;
}

int32_t lv_font_get_line_height(const lv_font_t* font) {
    return font ? font->line_height : 0;
}

int32_t lv_text_get_width(const char* text, uint32_t length, const lv_font_t* font, int32_t letter_space) {
    if(!font || !text) return 0;
    int32_t w = 0;
    uint32_t i = 0;
    bool any = false;
    while(i < length && text[i]) {
        uint32_t letter = lv_text_utf8_next(text, &i);
        uint32_t j = i;
        // The following letter is read through j, so i stays on it for the next round.
        uint32_t next = i < length ? lv_text_utf8_next(text, &j) : 0;
        w += lv_font_get_glyph_width(font, letter, next) + letter_space;
        any = true;
    }
    // Spacing counts only between letters: widths 8 and 7 with spacing 2 sum to 19, and taking off
    // the last 2 gives 17.
    return any ? w - letter_space : 0;
}

// Returns how many bytes the next line takes, its line break included. With letters 10 wide, no
// spacing and max_width 35, "ab cd" reaches 30 after the space, c would make 40, and the line ends
// at byte 3.
uint32_t lv_text_get_next_line(const char* text, const lv_font_t* font, int32_t letter_space, int32_t max_width) {
    uint32_t i = 0;
    int32_t w = 0;
    uint32_t last_break = 0;  // just after the last space that fits
    while(text[i]) {
        if(text[i] == '\n') return i + 1;
        if(text[i] == '\r') return text[i + 1] == '\n' ? i + 2 : i + 1;
        uint32_t start = i;
        uint32_t letter = lv_text_utf8_next(text, &i);
        uint32_t j = i;
        uint32_t next = text[i] ? lv_text_utf8_next(text, &j) : 0;
        int32_t gw = lv_font_get_glyph_width(font, letter, next);
        // A negative max_width turns wrapping off. The first letter stays however wide it is, so a
        // caller looping over lines moves forward.
        if(max_width >= 0 && start > 0 && w + gw > max_width) {
            if(letter == ' ') return i;  // the space that does not fit ends the line
            if(last_break) return last_break;
            return start;  // a word longer than the line breaks where it must
        }
        w += gw + letter_space;
        if(letter == ' ') last_break = i;
    }
    return i;
}

void lv_text_get_size(lv_point_t* size, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width) {
    size->x = 0;
    size->y = 0;
    if(!font || !text) return;
    int32_t lines = 0;
    const char* p = text;
    do {
        uint32_t len = lv_text_get_next_line(p, font, letter_space, max_width);
        uint32_t shown = len;
        while(shown > 0 && (p[shown - 1] == '\n' || p[shown - 1] == '\r')) shown--;
        int32_t w = lv_text_get_width(p, shown, font, letter_space);
        if(w > size->x) size->x = w;
        lines++;
        // A closing line break opens one more, empty line: "a\n" counts as 2 lines, while empty
        // text counts as 1.
        bool ended_with_break = len > 0 && (p[len - 1] == '\n' || p[len - 1] == '\r');
        p += len;
        if(!*p && !ended_with_break) break;
        if(len == 0) break;
    } while(true);
    size->y = lines * font->line_height + (lines - 1) * line_space;
}
