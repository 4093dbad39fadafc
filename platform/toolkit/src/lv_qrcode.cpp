// The QR code widget and its encoder: byte mode, error correction level M,
// Reed-Solomon over GF(256), the eight masks scored by the four penalty
// rules and the lowest taken.
#include "lv_internal.h"

namespace {

// Error correction codewords a block, and blocks, at level M, by version.
constexpr uint8_t kEccPerBlock[LV_QRCODE_VERSION_MAX + 1] = {
    0,  10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
    26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28};
// Entry 0 lets a version index the table directly. Multiplied together, the two tables give the
// codewords spent on error correction: version 8 has 4 blocks of 22, so 88.
constexpr uint8_t kBlocks[LV_QRCODE_VERSION_MAX + 1] = {
    0,  1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
    17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49};
constexpr uint32_t kEclBitsM = 0;  // the format information's code for level M

constexpr int32_t imax(int32_t a, int32_t b) {
    return a > b ? a : b;
}
constexpr int32_t iabs(int32_t a) {
    return a < 0 ? -a : a;
}

constexpr uint8_t kDark = 1;
// Shares the byte with kDark, so that data placement and masking can tell which modules to leave
// alone.
constexpr uint8_t kFunction = 2;  // finder, timing, alignment, format, version

int32_t side_of(uint32_t version) {
    return (int32_t)version * 4 + 17;
}

// Modules left for data and error correction once the patterns are drawn.
uint32_t raw_modules(uint32_t v) {
    // The square less finders, timing and format modules. Version 1 gives 208: 441 modules less
    // 192 for the finders with their light borders, 10 for timing and 31 for format.
    uint32_t r = (16 * v + 128) * v + 64;
    if(v >= 2) {
        uint32_t aligns = v / 7 + 2;
        // An alignment pattern covers 25 modules, but one lying on a timing line shares 5 with it.
        // Version 7 has 6 patterns, 2 of them on timing lines: (25 * 3 - 10) * 3 - 55 = 140.
        r -= (25 * aligns - 10) * aligns - 55;
        if(v >= 7) r -= 36;
    }
    return r;
}

// The division drops modules that do not fill a codeword. Version 2 has 359 modules, so 44
// codewords with 7 modules over; less 16 for error correction, 28 carry data.
uint32_t data_codewords(uint32_t v) {
    return raw_modules(v) / 8 - (uint32_t)kEccPerBlock[v] * kBlocks[v];
}

uint32_t count_bits(uint32_t v) {
    return v <= 9 ? 8 : 16;
}

// The length must fit its own count field as well as the data area. Version 1 holds 128 bits, so
// 14 bytes fit (4 + 8 + 112 = 124) and 15 do not (132).
bool fits(uint32_t v, uint32_t len) {
    if(len >= (1u << count_bits(v))) return false;
    return 4 + count_bits(v) + (uint64_t)len * 8 <= (uint64_t)data_codewords(v) * 8;
}

// Shift and add from y's top bit down, reducing by 0x11D whenever a shift carries out of eight
// bits: 0x80 times 2 becomes 0x100 ^ 0x11D = 0x1D.
uint8_t gf_mul(uint8_t x, uint8_t y) {
    uint32_t z = 0;
    for(int i = 7; i >= 0; i--) {
        z = (z << 1) ^ ((z >> 7) * 0x11D);
        z ^= ((y >> i) & 1u) * x;
    }
    return (uint8_t)z;
}

// The generator polynomial (x - 1)(x - 2)...(x - 2^(n-1)), highest term
// (always 1) left out.
void rs_generator(uint8_t* g, uint32_t n) {
    memset(g, 0, n);
    // Starts as the constant polynomial 1, the lowest term being last. Each round multiplies by (x
    // - root); for n = 2 the result is {3, 2}, meaning x^2 + 3x + 2.
    g[n - 1] = 1;
    uint8_t root = 1;
    for(uint32_t i = 0; i < n; i++) {
        for(uint32_t j = 0; j < n; j++) {
            g[j] = gf_mul(g[j], root);
            if(j + 1 < n) g[j] ^= g[j + 1];
        }
        root = gf_mul(root, 2);
    }
}

// Long division with out as a shift register: the leading byte picks the multiple of g to cancel,
// and the rest move up one place. g must come from rs_generator with the same n.
void rs_remainder(const uint8_t* data, uint32_t len, const uint8_t* g, uint32_t n, uint8_t* out) {
    memset(out, 0, n);
    for(uint32_t i = 0; i < len; i++) {
        uint8_t factor = data[i] ^ out[0];
        memmove(out, out + 1, n - 1);
        out[n - 1] = 0;
        for(uint32_t j = 0; j < n; j++) out[j] ^= gf_mul(g[j], factor);
    }
}

// Appends bits, highest first. Zero bits only advance count, so buf must be zeroed beforehand and
// large enough for what is put.
struct Bits {
    uint8_t* buf;
    uint32_t count = 0;
    void put(uint32_t value, uint32_t n) {
        for(int i = (int)n - 1; i >= 0; i--, count++)
            if((value >> i) & 1u) buf[count >> 3] |= (uint8_t)(0x80 >> (count & 7));
    }
};

struct Matrix {
    uint8_t* m;
    int32_t side;
    uint8_t& at(int32_t x, int32_t y) { return m[(size_t)y * side + x]; }
    void set_function(int32_t x, int32_t y, bool dark) { at(x, y) = (uint8_t)(kFunction | (dark ? kDark : 0)); }
    bool dark(int32_t x, int32_t y) const { return m[(size_t)y * side + x] & kDark; }
};

// Draws 9 by 9 around the centre: a dark 3 by 3 core, a light ring at distance 2, a dark one at 3,
// and the light border at 4, which partly falls outside the symbol and is clipped.
void draw_finder(Matrix& q, int32_t cx, int32_t cy) {
    for(int32_t dy = -4; dy <= 4; dy++) {
        for(int32_t dx = -4; dx <= 4; dx++) {
            int32_t x = cx + dx, y = cy + dy;
            if(x < 0 || y < 0 || x >= q.side || y >= q.side) continue;
            int32_t dist = imax(iabs(dx), iabs(dy));
            q.set_function(x, y, dist != 2 && dist != 4);
        }
    }
}

// Fills pos with the centre coordinates, used for both axes, and returns how many there are; pos
// needs room for 7. Version 7 gives 6, 22 and 38.
uint32_t alignment_positions(uint32_t v, int32_t* pos) {
    if(v == 1) return 0;
    uint32_t n = v / 7 + 2;
    // The spacing is rounded to an even number so that centres fall on dark timing modules.
    // Version 32 would come out as 28 but uses 26.
    int32_t step = v == 32 ? 26 : (int32_t)((v * 4 + n * 2 + 1) / (n * 2 - 2) * 2);
    pos[0] = 6;
    int32_t p = side_of(v) - 7;
    // Works back from the far edge, so any uneven gap ends up between the first two positions.
    for(uint32_t i = n - 1; i >= 1; i--, p -= step) pos[i] = p;
    return n;
}

void draw_format(Matrix& q, uint32_t mask) {
    uint32_t data = kEclBitsM << 3 | mask;
    uint32_t rem = data;
    // Appends a 10 bit BCH remainder to the 5 data bits, one shift per round, subtracting the
    // generator when the top bit is set.
    for(int i = 0; i < 10; i++) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    // The fixed pattern keeps the field from being all light: level M with mask 0 has data and
    // remainder 0, and is drawn as 0x5412.
    uint32_t bits = (data << 10 | rem) ^ 0x5412;
    auto bit = [bits](int i) { return ((bits >> i) & 1u) != 0; };
    const int32_t s = q.side;
    // First copy, bent round the top left finder. It steps over row 6 and column 6, which belong
    // to the timing patterns.
    for(int i = 0; i <= 5; i++) q.set_function(8, i, bit(i));
    q.set_function(8, 7, bit(6));
    q.set_function(8, 8, bit(7));
    q.set_function(7, 8, bit(8));
    for(int i = 9; i < 15; i++) q.set_function(14 - i, 8, bit(i));
    // Second copy, split between the top right and bottom left finders, so the format can be read
    // if one copy is damaged.
    for(int i = 0; i < 8; i++) q.set_function(s - 1 - i, 8, bit(i));
    for(int i = 8; i < 15; i++) q.set_function(8, s - 15 + i, bit(i));
    // This module is dark whatever the format bits are.
    q.set_function(8, s - 8, true);
}

void draw_version(Matrix& q, uint32_t v) {
    if(v < 7) return;
    uint32_t rem = v;
    for(int i = 0; i < 12; i++) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
    uint32_t bits = v << 12 | rem;
    // The 18 bits go into two blocks of 3 by 6, one the transpose of the other, beside the top
    // right and bottom left finders.
    for(int i = 0; i < 18; i++) {
        bool b = (bits >> i) & 1u;
        int32_t a = q.side - 11 + i % 3, c = i / 3;
        q.set_function(a, c, b);
        q.set_function(c, a, b);
    }
}

void draw_patterns(Matrix& q, uint32_t v) {
    const int32_t s = q.side;
    // Timing runs the full width first; the finders drawn next overwrite its ends, so this order
    // matters.
    for(int32_t i = 0; i < s; i++) {
        q.set_function(6, i, i % 2 == 0);
        q.set_function(i, 6, i % 2 == 0);
    }
    draw_finder(q, 3, 3);
    draw_finder(q, s - 4, 3);
    draw_finder(q, 3, s - 4);
    int32_t pos[7];
    uint32_t n = alignment_positions(v, pos);
    for(uint32_t i = 0; i < n; i++) {
        for(uint32_t j = 0; j < n; j++) {
            // These three corners hold finders. For version 1 n is 0 and the loop body never runs.
            if((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
            for(int32_t dy = -2; dy <= 2; dy++)
                for(int32_t dx = -2; dx <= 2; dx++)
                    q.set_function(pos[i] + dx, pos[j] + dy, imax(iabs(dx), iabs(dy)) != 1);
        }
    }
    draw_format(q, 0);  // reserves the format modules; drawn again once the mask is chosen
    draw_version(q, v);
}

// Two columns at a time from the right, up then down, around column 6.
void place_data(Matrix& q, const uint8_t* cw, uint32_t count) {
    uint32_t i = 0;
    const uint32_t total = count * 8;
    for(int32_t right = q.side - 1; right >= 1; right -= 2) {
        // Column 6 is all timing, so the pairs shift left by one from here and end on columns 1
        // and 0.
        if(right == 6) right = 5;
        // The side is 4v + 17, so the first pair has right + 1 = side, whose bit 1 is clear, and
        // goes up; each later pair flips the direction.
        bool upward = ((right + 1) & 2) == 0;
        for(int32_t vert = 0; vert < q.side; vert++) {
            int32_t y = upward ? q.side - 1 - vert : vert;
            for(int32_t j = 0; j < 2; j++) {
                int32_t x = right - j;
                if(q.at(x, y) & kFunction) continue;
                // Modules left after the last codeword stay light, 7 of them in version 2, but
                // they are masked like the others.
                if(i < total && ((cw[i >> 3] >> (7 - (i & 7))) & 1u)) q.at(x, y) |= kDark;
                i++;
            }
        }
    }
}

bool masked(uint32_t mask, int32_t x, int32_t y) {
    switch(mask) {
        case 0: return (x + y) % 2 == 0;
        case 1: return y % 2 == 0;
        case 2: return x % 3 == 0;
        case 3: return (x + y) % 3 == 0;
        case 4: return (x / 3 + y / 2) % 2 == 0;
        case 5: return x * y % 2 + x * y % 3 == 0;
        case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
        default: return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
}

// Applying it twice takes it off again.
void apply_mask(Matrix& q, uint32_t mask) {
    for(int32_t y = 0; y < q.side; y++)
        for(int32_t x = 0; x < q.side; x++)
            if(!(q.at(x, y) & kFunction) && masked(mask, x, y)) q.at(x, y) ^= kDark;
}

// Rows (or, transposed, columns): runs of five or more, and the finder's
// 1:1:3:1:1 with four light modules on one side.
uint32_t line_penalty(const Matrix& q, bool columns) {
    uint32_t score = 0;
    const int32_t s = q.side;
    // a picks the line and b the place along it, so one loop serves rows and columns.
    auto get = [&](int32_t a, int32_t b) { return columns ? q.dark(a, b) : q.dark(b, a); };
    static constexpr bool kFinderA[11] = {1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0};
    static constexpr bool kFinderB[11] = {0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1};
    for(int32_t a = 0; a < s; a++) {
        int32_t run = 1;
        // Goes one past the end so that a run touching the edge is closed and counted too. A run
        // of 5 costs 3, a run of 7 costs 5.
        for(int32_t b = 1; b <= s; b++) {
            if(b < s && get(a, b) == get(a, b - 1)) {
                run++;
                continue;
            }
            if(run >= 5) score += 3 + (uint32_t)(run - 5);
            run = 1;
        }
        for(int32_t b = 0; b + 11 <= s; b++) {
            bool match_a = true, match_b = true;
            for(int32_t k = 0; k < 11; k++) {
                match_a = match_a && get(a, b + k) == kFinderA[k];
                match_b = match_b && get(a, b + k) == kFinderB[k];
            }
            // Light modules on both sides count twice, since the two patterns match at starts four
            // apart: 80 in all.
            score += (match_a ? 40 : 0) + (match_b ? 40 : 0);
        }
    }
    return score;
}

uint32_t penalty(const Matrix& q) {
    uint32_t score = line_penalty(q, false) + line_penalty(q, true);
    const int32_t s = q.side;
    uint32_t dark = 0;
    for(int32_t y = 0; y < s; y++) {
        for(int32_t x = 0; x < s; x++) {
            dark += q.dark(x, y);
            if(x + 1 < s && y + 1 < s) {
                bool c = q.dark(x, y);
                // Blocks of 2 by 2 may overlap, so a solid 3 by 2 area costs 6.
                if(q.dark(x + 1, y) == c && q.dark(x, y + 1) == c && q.dark(x + 1, y + 1) == c) score += 3;
            }
        }
    }
    uint32_t total = (uint32_t)(s * s);
    int32_t percent = (int32_t)(dark * 100 / total);
    // Ten points for each full 5 percent away from half dark: 57 percent gives 7 / 5 = 1, so 10,
    // while 46 to 54 cost nothing.
    score += (uint32_t)(iabs(percent - 50) / 5) * 10;
    return score;
}

// Data codewords, padded, split into blocks, each block's error
// correction added, then interleaved.
bool build_codewords(const uint8_t* data, uint32_t len, uint32_t v, uint8_t* out) {
    const uint32_t data_cw = data_codewords(v);
    const uint32_t total = raw_modules(v) / 8;
    uint8_t* d = (uint8_t*)calloc(total, 1);
    if(!d) return false;
    Bits bits{d};
    bits.put(0x4, 4);  // byte mode
    bits.put(len, count_bits(v));
    for(uint32_t i = 0; i < len; i++) bits.put(data[i], 8);
    const uint32_t capacity = data_cw * 8;
    // Up to four zero bits end the data. fits() must have passed for this version, or the
    // subtraction would wrap.
    bits.put(0, capacity - bits.count < 4 ? capacity - bits.count : 4);
    bits.count = (bits.count + 7) / 8 * 8;
    // The pad bytes alternate 0xEC and 0x11 until the data area is full.
    for(uint8_t pad = 0xEC; bits.count < capacity; pad ^= 0xEC ^ 0x11) bits.put(pad, 8);

    const uint32_t blocks = kBlocks[v], ecc = kEccPerBlock[v];
    // When the codewords do not divide evenly, the last blocks get one more data codeword. Version
    // 8 has 242 in 4 blocks: two of 38 data codewords, then two of 39.
    const uint32_t short_blocks = blocks - total % blocks;
    const uint32_t short_len = total / blocks;  // data and ecc of a short block
    uint8_t gen[30];
    uint8_t rem[30];
    rs_generator(gen, ecc);
    uint32_t offset = 0;
    for(uint32_t b = 0; b < blocks; b++) {
        uint32_t dlen = short_len - ecc + (b >= short_blocks ? 1 : 0);
        rs_remainder(d + offset, dlen, gen, ecc, rem);
        for(uint32_t i = 0; i < dlen; i++) {
            // Data codeword i of block b; the long blocks' last one after every other.
            uint32_t at = i < short_len - ecc ? i * blocks + b : (short_len - ecc) * blocks + (b - short_blocks);
            out[at] = d[offset + i];
        }
        // Error correction has the same length in every block, so it interleaves without the
        // special case and follows all the data.
        for(uint32_t i = 0; i < ecc; i++) out[data_cw + i * blocks + b] = rem[i];
        offset += dlen;
    }
    free(d);
    return true;
}

lv_qrcode_t* as_qr(lv_obj_t* obj) {
    return (lv_qrcode_t*)obj;
}

void qrcode_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_qrcode_t* qr = as_qr(obj);
    qr->dark_color = lv_color_black();
    qr->light_color = lv_color_white();
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

void qrcode_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_free(as_qr(obj)->modules);
    as_qr(obj)->modules = nullptr;
}

void draw_symbol(lv_obj_t* obj, lv_layer_t* layer) {
    lv_qrcode_t* qr = as_qr(obj);
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_opa = LV_OPA_COVER;
    dsc.bg_color = qr->light_color;
    lv_area_t all{content.x1, content.y1, content.x1 + qr->size - 1, content.y1 + qr->size - 1};
    lv_draw_rect(layer, &dsc, &all);
    // Whole pixels only, so modules stay equal and sharp. A size of 100 with 21 modules gives 4
    // pixels each and 84 in all, leaving 8 light pixels on each side.
    const int32_t px = qr->side ? qr->size / qr->side : 0;
    if(px < 1) return;  // shrunk below the symbol since it was made
    const int32_t x0 = content.x1 + (qr->size - px * qr->side) / 2;
    const int32_t y0 = content.y1 + (qr->size - px * qr->side) / 2;
    dsc.bg_color = qr->dark_color;
    for(int32_t y = 0; y < qr->side; y++) {
        for(int32_t x = 0; x < qr->side;) {
            if(!(qr->modules[(size_t)y * qr->side + x] & kDark)) {
                x++;
                continue;
            }
            int32_t end = x;
            while(end < qr->side && (qr->modules[(size_t)y * qr->side + end] & kDark)) end++;
            // Neighbouring dark modules in a row become one rectangle, which saves draw calls.
            // Area ends are inclusive, hence the - 1.
            lv_area_t run{x0 + x * px, y0 + y * px, x0 + end * px - 1, y0 + (y + 1) * px - 1};
            lv_draw_rect(layer, &dsc, &run);
            x = end;
        }
    }
}

void qrcode_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base class handles the event first; if it does not report OK, the object is not touched
    // again.
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    switch(lv_event_get_code(e)) {
        case LV_EVENT_GET_SELF_SIZE: {
            auto* p = (lv_point_t*)lv_event_get_param(e);
            p->x = as_qr(obj)->size;
            p->y = as_qr(obj)->size;
            break;
        }
        case LV_EVENT_DRAW_MAIN:
            draw_symbol(obj, lv_event_get_layer(e));
            break;
        default:
            break;
    }
}

}  // namespace

const lv_obj_class_t lv_qrcode_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = qrcode_constructor,
    .destructor_cb = qrcode_destructor,
    .event_cb = qrcode_event,
    .user_data = nullptr,
    .name = "qrcode",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_qrcode_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// The smallest version that holds len bytes, or 0 if none does: 14 bytes give version 1, 15 give
// version 2.
uint32_t lv_qrcode_version_for(uint32_t len) {
    for(uint32_t v = 1; v <= LV_QRCODE_VERSION_MAX; v++)
        if(fits(v, len)) return v;
    return 0;
}

// modules needs side * side bytes. They keep the kFunction bit after encoding, so readers must
// test kDark rather than compare with 1. Bad arguments leave the buffer untouched.
bool lv_qrcode_encode(const void* data, uint32_t len, uint32_t version, uint8_t* modules) {
    if(version < 1 || version > LV_QRCODE_VERSION_MAX || !modules || (len && !data) || !fits(version, len))
        return false;
    const uint32_t total = raw_modules(version) / 8;
    uint8_t* cw = (uint8_t*)calloc(total, 1);
    if(!cw) return false;
    bool built = build_codewords((const uint8_t*)data, len, version, cw);
    Matrix q{modules, side_of(version)};
    memset(modules, 0, (size_t)q.side * q.side);
    if(built) {
        draw_patterns(q, version);
        place_data(q, cw, total);
        uint32_t best = 0, best_score = UINT32_MAX;
        for(uint32_t mask = 0; mask < 8; mask++) {
            apply_mask(q, mask);
            // The format modules count towards the penalty, so each mask is scored with its own
            // format drawn.
            draw_format(q, mask);
            uint32_t score = penalty(q);
            // On a tie the lower mask number stays.
            if(score < best_score) {
                best = mask;
                best_score = score;
            }
            apply_mask(q, mask);
        }
        apply_mask(q, best);
        draw_format(q, best);
    }
    free(cw);
    return built;
}

lv_obj_t* lv_qrcode_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_qrcode_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_qrcode_set_size(lv_obj_t* obj, int32_t size) {
    LV_ASSERT_NULL(obj);
    // The symbol is not encoded again; the next draw works out a new module size from the same
    // modules.
    as_qr(obj)->size = imax(size, 0);
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

void lv_qrcode_set_dark_color(lv_obj_t* obj, lv_color_t color) {
    LV_ASSERT_NULL(obj);
    as_qr(obj)->dark_color = color;
    lv_obj_invalidate(obj);
}

void lv_qrcode_set_light_color(lv_obj_t* obj, lv_color_t color) {
    LV_ASSERT_NULL(obj);
    as_qr(obj)->light_color = color;
    lv_obj_invalidate(obj);
}

lv_result_t lv_qrcode_update(lv_obj_t* obj, const void* data, uint32_t len) {
    LV_ASSERT_NULL(obj);
    lv_qrcode_t* qr = as_qr(obj);
    // The old symbol goes first, so after a failure the widget has none and draws just the light
    // square.
    lv_free(qr->modules);
    qr->modules = nullptr;
    qr->side = 0;
    lv_obj_invalidate(obj);
    uint32_t version = lv_qrcode_version_for(len);
    // Needs at least one pixel per module, so the size has to be set before this call: 14 bytes
    // need a size of 21 or more.
    if(!version || side_of(version) > qr->size) return LV_RESULT_INVALID;
    const int32_t side = side_of(version);
    uint8_t* modules = (uint8_t*)lv_malloc((size_t)side * side);
    if(!modules) return LV_RESULT_INVALID;
    if(!lv_qrcode_encode(data, len, version, modules)) {
        lv_free(modules);
        return LV_RESULT_INVALID;
    }
    // The widget owns the buffer from here; the next update or the destructor frees it.
    qr->modules = modules;
    qr->side = side;
    return LV_RESULT_OK;
}

int32_t lv_qrcode_get_side(const lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    return ((const lv_qrcode_t*)obj)->side;
}

bool lv_qrcode_is_dark(const lv_obj_t* obj, int32_t x, int32_t y) {
    LV_ASSERT_NULL(obj);
    const lv_qrcode_t* qr = (const lv_qrcode_t*)obj;
    // With no symbol side is 0, so every coordinate is refused before the null modules pointer is
    // read.
    if(x < 0 || y < 0 || x >= qr->side || y >= qr->side) return false;
    return qr->modules[(size_t)y * qr->side + x] & kDark;
}
