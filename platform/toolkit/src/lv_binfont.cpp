// Fonts in the toolkit's binary format (what `lv_font_conv --format bin`
// writes): tables "head", "cmap", "loca", "glyf" and an optional "kern".
// The whole file is read into one block no larger than a cap, and every
// count and offset in it is checked against the file before use, so a
// broken file is refused with a log line instead of reaching the heap's
// out-of-memory stop or a read past the block.
#include "lv_internal.h"

namespace {

// Small enough that bit positions fit 32 bits: the last byte's position times 8 stays below
// 2,097,152.
constexpr uint32_t kMaxFontFile = 256 * 1024;
// Also the upper limit for the line height in `parse`.
constexpr uint32_t kMaxGlyphSide = 255;
constexpr uint32_t kTableHeader = 8;
// The last field `parse` reads is the 16-bit one at bytes 38 and 39, so a shorter table is
// refused.
constexpr uint32_t kHeadSize = 40;  // bytes of "head" after its table header
constexpr uint32_t kCmapEntry = 16;

// The fields as `parse` reads them. `loca_u32`, `gid_u16` and `adv_fractional` are 0 or 1. An
// `adv_bits` of 0 means glyphs carry no advance and `default_adv` applies. `compression` 0 is
// plain bits, 1 is runs over XORed rows, 2 is runs alone.
struct Head {
    uint16_t size, ascent, default_adv, kern_scale;
    int16_t descent;
    uint8_t loca_u32, gid_u16, adv_fractional, bpp, xy_bits, wh_bits, adv_bits, compression;
    int16_t underline_position;
    uint16_t underline_thickness;
};

// `offset` counts from the start of the file block. A `len` of 0 stands for an absent table as
// well as an empty one.
struct Range {
    uint32_t offset, len;  // of a table's data, after its header
};

// Hangs on the font's `dsc` and owns `data`. The lookups below trust its ranges and counts without
// checking them again, so they may run only on a font that `parse` accepted.
struct BinFont {
    uint8_t* data;
    uint32_t size;
    Head head;
    Range cmap, loca, glyf, kern;
    uint32_t cmap_count;
    uint32_t glyph_count;
};

// Little-endian and read byte by byte, so `p` needs no alignment: bytes 34 12 give 0x1234.
uint16_t u16(const uint8_t* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
uint32_t u32(const uint8_t* p) {
    // The top byte is widened to unsigned first; as an int, shifting 0x80 or more by 24 would
    // reach the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Reads bits MSB first within the bytes [pos, end) of one glyph; past the end it reads zeros.
struct BitReader {
    const uint8_t* data;
    // Both are absolute bit positions from `data`, not from the glyph's first byte.
    uint32_t bit, end_bit;
    uint32_t get(uint32_t n) {
        uint32_t v = 0;
        for(uint32_t i = 0; i < n; i++) {
            uint32_t b = 0;
            if(bit < end_bit) b = (data[bit / 8] >> (7 - bit % 8)) & 1;
            // Advances past the end too, which lets `parse` detect a header that ran out of its
            // bytes by comparing `bit` with `end_bit`.
            bit++;
            v = (v << 1) | b;
        }
        return v;
    }
    // Two's complement in `n` bits: with n = 4, binary 1101 reads as 13 and becomes 13 - 16 = -3.
    // The test of `n` keeps a zero-width field at 0 and avoids a negative shift.
    int32_t get_signed(uint32_t n) {
        uint32_t v = get(n);
        if(n && (v & (1u << (n - 1)))) return (int32_t)v - (int32_t)(1u << n);
        return (int32_t)v;
    }
};

// Skips the 4-byte count. `gid` must be below `glyph_count`, since `parse` checked just that many
// entries.
uint32_t loca_at(const BinFont& f, uint32_t gid) {
    const uint8_t* p = f.data + f.loca.offset + 4;
    return f.head.loca_u32 ? u32(p + gid * 4) : u16(p + gid * 2);
}

// The glyph's bytes inside "glyf" (offsets there count from the table's header).
bool glyph_range(const BinFont& f, uint32_t gid, uint32_t* start, uint32_t* end) {
    // Glyph 0 is reserved for "no glyph" throughout, so it has no range.
    if(gid == 0 || gid >= f.glyph_count) return false;
    uint32_t a = loca_at(f, gid);
    // A glyph has no stored length: it ends where the next one starts, and the last one ends with
    // the table.
    uint32_t b = gid + 1 < f.glyph_count ? loca_at(f, gid + 1) : f.glyf.len + kTableHeader;
    if(a < kTableHeader || b < a || b > f.glyf.len + kTableHeader) return false;
    *start = f.glyf.offset - kTableHeader + a;
    *end = f.glyf.offset - kTableHeader + b;
    return true;
}

struct GlyphHeader {
    int32_t adv_fp;  // 1/16 px
    int32_t x, y;
    uint32_t w, h;
    BitReader bits;  // at the bitmap
};

// Fields are packed without padding, so they must be read in this order; the reader is then left
// on the first bitmap bit. The only failure is a bad range: running out of bits shows just in
// `g->bits`.
bool glyph_header(const BinFont& f, uint32_t gid, GlyphHeader* g) {
    uint32_t start, end;
    if(!glyph_range(f, gid, &start, &end)) return false;
    g->bits = BitReader{f.data, start * 8, end * 8};
    const Head& h = f.head;
    int32_t adv = h.adv_bits ? (int32_t)g->bits.get(h.adv_bits) : h.default_adv;
    // Whole-pixel advances are scaled to sixteenths, so 7 px becomes 112 and kerning can be added
    // in the same unit.
    g->adv_fp = h.adv_fractional ? adv : adv * 16;
    g->x = g->bits.get_signed(h.xy_bits);
    g->y = g->bits.get_signed(h.xy_bits);
    g->w = g->bits.get(h.wh_bits);
    g->h = g->bits.get(h.wh_bits);
    return true;
}

// Returns 0 when the font lacks the letter. The first range that contains the letter decides: a
// miss inside it does not go on to later ranges.
uint32_t glyph_id(const BinFont& f, uint32_t letter) {
    const uint8_t* base = f.data + f.cmap.offset - kTableHeader;  // subtable offsets count from the table start
    for(uint32_t i = 0; i < f.cmap_count; i++) {
        const uint8_t* e = f.data + f.cmap.offset + 4 + i * kCmapEntry;
        uint32_t data_offset = u32(e), start = u32(e + 4);
        uint32_t length = u16(e + 8), gid_offset = u16(e + 10), entries = u16(e + 12), format = e[14];
        if(letter < start || letter >= start + length) continue;
        uint32_t rel = letter - start;
        const uint8_t* d = base + data_offset;
        uint32_t gid = 0;
        switch(format) {
            case 0:
                // Deltas from the range's first glyph; 0 past the first code means none.
                gid = rel < entries && (rel == 0 || d[rel]) ? gid_offset + d[rel] : 0;
                break;
            // A gapless range needs no data: with start 32 and `gid_offset` 1, letter 65 gives rel
            // 33 and glyph 34.
            case 2: gid = gid_offset + rel; break;
            case 1:
            case 3: {
                // Binary search over ascending 16-bit codes relative to the range start. It ends
                // with `lo` at the first code not below `rel`, which may be `entries`, hence the
                // bound test before the final read.
                uint32_t lo = 0, hi = entries;
                while(lo < hi) {
                    uint32_t mid = (lo + hi) / 2;
                    uint32_t v = u16(d + mid * 2);
                    if(v < rel)
                        lo = mid + 1;
                    else
                        hi = mid;
                }
                if(lo >= entries || u16(d + lo * 2) != rel) return 0;
                // In format 3 glyphs follow the order of the codes, so the position is the delta.
                // Format 1 keeps a second 16-bit array of deltas right after the codes.
                gid = format == 3 ? gid_offset + lo : gid_offset + u16(d + entries * 2 + lo * 2);
                break;
            }
            default: return 0;
        }
        // `parse` checks where the cmap data lies but not the glyph ids it yields, so they are
        // bounded here before they can index "loca".
        return gid < f.glyph_count ? gid : 0;
    }
    return 0;
}

// Kerning between two glyphs, in 1/16 px.
int32_t kerning(const BinFont& f, uint32_t left, uint32_t right) {
    if(!f.kern.len || !left || !right) return 0;
    const uint8_t* k = f.data + f.kern.offset;
    int32_t value = 0;
    // Format 0 lists glyph pairs, then one signed byte per pair. With 100 pairs of 1-byte ids, the
    // pairs fill bytes 8 to 207 and the values start at 208.
    if(k[0] == 0) {
        uint32_t count = u32(k + 4);
        uint32_t id_size = f.head.gid_u16 ? 2 : 1;
        const uint8_t* pairs = k + 8;
        const uint8_t* values = pairs + count * 2 * id_size;
        // A linear scan, so it needs no sorted pairs; the first match wins.
        for(uint32_t i = 0; i < count; i++) {
            const uint8_t* p = pairs + i * 2 * id_size;
            uint32_t l = id_size == 2 ? u16(p) : p[0];
            uint32_t r = id_size == 2 ? u16(p + 2) : p[1];
            if(l == left && r == right) {
                value = (int8_t)values[i];
                break;
            }
        }
    } else {
        // The other accepted format, 3, maps each glyph to a left and a right class and looks the
        // pair up in a table with one row per left class.
        uint32_t map_len = u16(k + 4), lefts = k[6], rights = k[7];
        if(left >= map_len || right >= map_len) return 0;
        uint32_t lc = k[8 + left], rc = k[8 + map_len + right];
        // Classes count from 1; class 0 has no kerning.
        if(lc == 0 || rc == 0 || lc > lefts || rc > rights) return 0;
        // With `map_len` 100, `rights` 10 and classes 2 and 3, the value is at 8 + 200 + 10 + 2 =
        // 220.
        value = (int8_t)k[8 + 2 * map_len + (lc - 1) * rights + (rc - 1)];
    }
    // `kern_scale` is itself in sixteenths: a value of -20 with scale 8 gives -10, that is -10/16
    // px.
    return value * (int32_t)f.head.kern_scale / 16;
}

// Does not set `resolved_font`, which `get_glyph_bitmap` reads, so the caller has to fill it in.
bool get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next) {
    const BinFont& f = *(const BinFont*)font->dsc;
    uint32_t gid = glyph_id(f, letter);
    GlyphHeader g;
    if(!gid || !glyph_header(f, gid, &g)) return false;
    // A next letter of 0 means there is none; one the font lacks maps to glyph 0, for which
    // `kerning` returns 0.
    int32_t kern = letter_next ? kerning(f, gid, glyph_id(f, letter_next)) : 0;
    // Rounds to the nearest pixel only after kerning is added: 115 sixteenths give 7 and 120 give
    // 8.
    int32_t adv = (g.adv_fp + kern + 8) >> 4;
    dsc->adv_w = (uint16_t)(adv < 0 ? 0 : adv);
    dsc->box_w = (uint16_t)g.w;
    dsc->box_h = (uint16_t)g.h;
    dsc->ofs_x = (int16_t)g.x;
    dsc->ofs_y = (int16_t)g.y;
    dsc->format = (lv_font_glyph_format_t)f.head.bpp;
    // Kept so that the bitmap call can skip the cmap search.
    dsc->gid.index = gid;
    return true;
}

// Stretches a value so that the highest one becomes 255: 85 is 255 / 3 and 17 is 255 / 15. As 255
// / 7 is not whole, 3 bits multiply first, and 3 gives 109.
uint8_t to_a8(uint32_t v, uint32_t bpp) {
    switch(bpp) {
        case 1: return v ? 0xFF : 0;
        case 2: return (uint8_t)(v * 85);
        case 3: return (uint8_t)(v * 255 / 7);
        case 4: return (uint8_t)(v * 17);
        default: return (uint8_t)v;
    }
}

// The glyph's values (bpp bits each) from its compressed stream: a value
// seen twice in a row is followed by 1-bit "once more" flags, up to ten;
// an eleventh 1 is followed by a 6-bit count of further copies. A 0 flag,
// or the count, ends the run; the value after a run starts afresh.
void decompress(BitReader& in, uint32_t bpp, uint8_t* out, uint32_t count) {
    uint32_t n = 0;
    bool have_prev = false;
    uint32_t prev = 0;
    while(n < count) {
        uint32_t v = in.get(bpp);
        out[n++] = (uint8_t)v;
        if(!(have_prev && v == prev)) {
            prev = v;
            have_prev = true;
            continue;
        }
        uint32_t ones = 0;
        while(n < count && in.get(1)) {
            if(ones < 10) {
                out[n++] = (uint8_t)v;
                ones++;
                continue;
            }
            // The eleventh 1 was consumed by the loop condition. The count is 0 to 63, so one run
            // holds at most 2 + 10 + 63 = 75 values.
            uint32_t more = in.get(6);
            while(more-- && n < count) out[n++] = (uint8_t)v;
            break;
        }
        have_prev = false;
    }
}

// Writes one alpha byte per pixel, rows `w` bytes apart, whatever the font's own depth. Returns
// null for an empty box, such as a space may have, or when the buffer is too small.
const void* get_glyph_bitmap(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t* draw_buf) {
    const BinFont& f = *(const BinFont*)dsc->resolved_font->dsc;
    GlyphHeader g;
    if(!glyph_header(f, dsc->gid.index, &g)) return nullptr;
    uint32_t count = g.w * g.h;
    if(!count || count > draw_buf->data_size) return nullptr;
    uint8_t* out = draw_buf->data;
    uint32_t bpp = f.head.bpp;
    if(f.head.compression == 0) {
        // Rows are not padded to bytes; the bits run on from one row to the next.
        for(uint32_t i = 0; i < count; i++) out[i] = (uint8_t)g.bits.get(bpp);
    } else {
        decompress(g.bits, bpp, out, count);
        // Rows are restored from the top down because each needs the finished row above it: stored
        // 5 then 1 becomes 5 then 4. This works on raw values, so it has to precede the widening
        // to alpha.
        if(f.head.compression == 1) {
            // Prefiltered: every row was stored XOR the row above it.
            for(uint32_t y = 1; y < g.h; y++)
                for(uint32_t x = 0; x < g.w; x++) out[y * g.w + x] ^= out[(y - 1) * g.w + x];
        }
    }
    for(uint32_t i = 0; i < count; i++) out[i] = to_a8(out[i], bpp);
    return out;
}

bool fail(const char* path, const char* why) {
    LV_LOG_WARN("Font \"%s\" refused: %s", path, why);
    return false;
}

// Every table found and every size in it within the file.
bool parse(BinFont& f, const char* path) {
    Range head{}, cmap{}, loca{}, glyf{}, kern{};
    uint32_t pos = 0;
    while(pos + kTableHeader <= f.size) {
        uint32_t len = u32(f.data + pos);
        // A length under 8 could keep the walk from advancing. The subtraction cannot wrap, as the
        // loop condition leaves at least 8 bytes after `pos`.
        if(len < kTableHeader || len > f.size - pos) return fail(path, "table size outside the file");
        const uint8_t* tag = f.data + pos + 4;
        Range r{pos + kTableHeader, len - kTableHeader};
        // Unknown tags are skipped, and of two tables with the same tag the later one counts.
        if(!memcmp(tag, "head", 4)) head = r;
        if(!memcmp(tag, "cmap", 4)) cmap = r;
        if(!memcmp(tag, "loca", 4)) loca = r;
        if(!memcmp(tag, "glyf", 4)) glyf = r;
        if(!memcmp(tag, "kern", 4)) kern = r;
        pos += len;
    }
    if(head.len < kHeadSize || !cmap.len || !loca.len || !glyf.len) return fail(path, "a table is missing");
    const uint8_t* h = f.data + head.offset;
    Head& hd = f.head;
    hd.size = u16(h + 6);
    hd.ascent = u16(h + 8);
    hd.descent = (int16_t)u16(h + 10);
    hd.default_adv = u16(h + 22);
    hd.kern_scale = u16(h + 24);
    hd.loca_u32 = h[26];
    hd.gid_u16 = h[27];
    hd.adv_fractional = h[28];
    hd.bpp = h[29];
    hd.xy_bits = h[30];
    hd.wh_bits = h[31];
    hd.adv_bits = h[32];
    hd.compression = h[33];
    hd.underline_position = (int16_t)u16(h + 36);
    hd.underline_thickness = u16(h + 38);
    // `descent` is negative below the baseline: ascent 12 and descent -3 give a height of 15.
    int32_t line_height = (int32_t)hd.ascent - hd.descent;
    if(line_height < 1 || line_height > (int32_t)kMaxGlyphSide) return fail(path, "line height outside 1..255");
    if(hd.bpp != 1 && hd.bpp != 2 && hd.bpp != 3 && hd.bpp != 4 && hd.bpp != 8) return fail(path, "bits per pixel");
    // The 16-bit limit on field widths keeps the shifts in `BitReader` within 32 bits.
    if(hd.loca_u32 > 1 || hd.gid_u16 > 1 || hd.adv_fractional > 1 || hd.compression > 2 || hd.xy_bits > 16 ||
       hd.wh_bits > 16 || hd.adv_bits > 16)
        return fail(path, "head fields out of range");
    f.cmap = cmap;
    f.loca = loca;
    f.glyf = glyf;
    f.kern = kern;
    // cmap: a count, then entries whose data lies inside the table.
    if(cmap.len < 4) return fail(path, "cmap");
    f.cmap_count = u32(f.data + cmap.offset);
    // In 64 bits, since a count of 0x10000000 times 16 would wrap to 0 in 32 and pass.
    if((uint64_t)f.cmap_count * kCmapEntry + 4 > cmap.len) return fail(path, "cmap entries outside the table");
    for(uint32_t i = 0; i < f.cmap_count; i++) {
        const uint8_t* e = f.data + cmap.offset + 4 + i * kCmapEntry;
        uint64_t data_offset = u32(e), entries = u16(e + 12), format = e[14];
        // Bytes per entry: one delta for format 0, a code and a delta of 2 bytes each for format
        // 1, one code for format 3. Format 2, or no entries, needs none, and `glyph_id` then reads
        // none.
        uint64_t need = format == 0 ? entries : format == 1 ? entries * 4 : format == 3 ? entries * 2 : 0;
        if(format > 3) return fail(path, "cmap format");
        if(need && (data_offset < kTableHeader || data_offset - kTableHeader + need > cmap.len))
            return fail(path, "cmap data outside the table");
    }
    // loca: a count of glyphs and their offsets.
    if(loca.len < 4) return fail(path, "loca");
    f.glyph_count = u32(f.data + loca.offset);
    if((uint64_t)f.glyph_count * (hd.loca_u32 ? 4 : 2) + 4 > loca.len) return fail(path, "loca outside the table");
    // kern: its arrays inside the table.
    if(kern.len) {
        const uint8_t* k = f.data + kern.offset;
        if(kern.len < 8) return fail(path, "kern");
        // Mirrors the layouts `kerning` walks; a change to either needs the same change in the
        // other.
        uint64_t need;
        if(k[0] == 0)
            need = 8 + (uint64_t)u32(k + 4) * (2 * (hd.gid_u16 ? 2 : 1) + 1);
        else if(k[0] == 3)
            need = 8 + 2 * (uint64_t)u16(k + 4) + (uint64_t)k[6] * k[7];
        else
            return fail(path, "kern format");
        if(need > kern.len) return fail(path, "kern arrays outside the table");
    }
    // Every glyph's box within the renderer's limits, its bits inside its bytes.
    for(uint32_t gid = 1; gid < f.glyph_count; gid++) {
        uint32_t start, end;
        if(!glyph_range(f, gid, &start, &end)) return fail(path, "glyph outside glyf");
        GlyphHeader g;
        // The result can be ignored: `glyph_range` has just succeeded for this glyph.
        glyph_header(f, gid, &g);
        if(g.w > kMaxGlyphSide || g.h > kMaxGlyphSide) return fail(path, "glyph box too large");
        if(g.bits.bit > g.bits.end_bit) return fail(path, "glyph header outside its bytes");
        // Only plain bitmaps have a size known in advance; compressed ones are bounded while
        // `decompress` runs.
        if(hd.compression == 0 && (uint64_t)g.bits.bit + (uint64_t)g.w * g.h * hd.bpp > g.bits.end_bit)
            return fail(path, "glyph bitmap outside its bytes");
    }
    return true;
}

}  // namespace

// Returns null, after a log line, for a file that cannot be opened, read or accepted. The file is
// closed on each path, and the result is to be released with `lv_binfont_destroy`.
lv_font_t* lv_binfont_create(const char* path) {
    LV_ASSERT_NULL(path);
    lv_fs_file_t file;
    lv_fs_res_t res = lv_fs_open(&file, path, LV_FS_MODE_RD);
    if(res != LV_FS_RES_OK) {
        LV_LOG_WARN("Font \"%s\" could not be opened: %d", path, (int)res);
        return nullptr;
    }
    uint32_t size = 0;
    res = lv_fs_size(&file, &size);
    if(res != LV_FS_RES_OK || size == 0 || size > kMaxFontFile) {
        LV_LOG_WARN("Font \"%s\" refused: size %lu outside 1..%lu", path, (unsigned long)size,
                    (unsigned long)kMaxFontFile);
        lv_fs_close(&file);
        return nullptr;
    }
    auto* f = (BinFont*)lv_malloc(sizeof(BinFont));
    f->data = (uint8_t*)lv_malloc(size);
    f->size = size;
    uint32_t br = 0;
    res = lv_fs_read(&file, f->data, size, &br);
    lv_fs_close(&file);
    if(res != LV_FS_RES_OK || br != size || !parse(*f, path)) {
        // `parse` logs its own reason, so only a failed or short read is reported here.
        if(res != LV_FS_RES_OK || br != size) LV_LOG_WARN("Font \"%s\" could not be read", path);
        lv_free(f->data);
        lv_free(f);
        return nullptr;
    }
    auto* font = (lv_font_t*)lv_malloc(sizeof(lv_font_t));
    font->get_glyph_dsc = get_glyph_dsc;
    font->get_glyph_bitmap = get_glyph_bitmap;
    font->line_height = (int32_t)f->head.ascent - f->head.descent;
    // Distance from the bottom of the line up to the baseline: descent -3 gives 3.
    font->base_line = -f->head.descent;
    font->underline_position = (int8_t)f->head.underline_position;
    font->underline_thickness = (int8_t)f->head.underline_thickness;
    font->kerning = f->kern.len ? 1 : 0;
    font->dsc = f;
    return font;
}

// Takes only fonts from `lv_binfont_create`, since it frees `dsc` as a `BinFont`. Glyph lookups
// read the file block directly, so nothing may use the font afterwards.
void lv_binfont_destroy(lv_font_t* font) {
    if(!font) return;
    auto* f = (BinFont*)font->dsc;
    lv_free(f->data);
    lv_free(f);
    lv_free(font);
}
