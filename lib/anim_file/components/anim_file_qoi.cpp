/*
 * Decodes a row of chunks, each giving one pixel value and a repeat count, worked out from the
 * chunk's own bytes, the previous pixel or a table of 64 seen ones. The emit step writes the
 * pixels and updates both memories, which start fresh with each call.
 */
#include "anim_file_qoi.h"

namespace {

struct Rgba {
    uint8_t r, g, b, a;
};

// Must match the encoder's formula; opaque black falls in slot 255 x 11 mod 64 = 53.
unsigned table_slot(Rgba p) {
    return (p.r * 3u + p.g * 5u + p.b * 7u + p.a * 11u) % 64u;
}

}  // namespace

bool anim_file_qoi_decode(const uint8_t* data, size_t length, uint8_t* out, size_t max_pixels, size_t* pixels_out) {
    Rgba seen[64] = {};
    Rgba prev{0, 0, 0, 255};
    size_t pos = 0, n = 0;
    auto emit = [&](Rgba p, size_t times) {
        // n never passes max_pixels, so the subtraction cannot wrap; a run that does not fit
        // writes nothing.
        if(times > max_pixels - n) return false;
        for(size_t i = 0; i < times; i++, n++) {
            out[n * 4 + 0] = p.b;
            out[n * 4 + 1] = p.g;
            out[n * 4 + 2] = p.r;
            out[n * 4 + 3] = p.a;
        }
        prev = p;
        seen[table_slot(p)] = p;
        return true;
    };
    while(pos < length) {
        uint8_t b = data[pos++];
        Rgba p = prev;
        size_t times = 1;
        // 0xFE and 0xFF are tested before the two-bit tag, which they share with runs; a run is
        // therefore at most 62.
        if(b == 0xFE) {
            if(length - pos < 3) return false;
            p.r = data[pos];
            p.g = data[pos + 1];
            p.b = data[pos + 2];
            pos += 3;
        } else if(b == 0xFF) {
            if(length - pos < 4) return false;
            p = {data[pos], data[pos + 1], data[pos + 2], data[pos + 3]};
            pos += 4;
        } else {
            switch(b >> 6) {
                case 0: p = seen[b & 0x3F]; break;
                case 1:
                    p.r = (uint8_t)(p.r + ((b >> 4) & 3) - 2);
                    p.g = (uint8_t)(p.g + ((b >> 2) & 3) - 2);
                    p.b = (uint8_t)(p.b + (b & 3) - 2);
                    break;
                case 2: {
                    if(pos >= length) return false;
                    uint8_t b2 = data[pos++];
                    // Red and blue are stored relative to green: 0xA3 0x97 gives green +3, red 3 +
                    // 1 = +4, blue 3 - 1 = +2.
                    int dg = (b & 0x3F) - 32;
                    p.r = (uint8_t)(p.r + dg + (b2 >> 4) - 8);
                    p.g = (uint8_t)(p.g + dg);
                    p.b = (uint8_t)(p.b + dg + (b2 & 0x0F) - 8);
                    break;
                }
                default: times = (size_t)(b & 0x3F) + 1; break;
            }
        }
        if(!emit(p, times)) return false;
    }
    *pixels_out = n;
    return true;
}
