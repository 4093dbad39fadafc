/*
 * Turns a 24-bit frame into the byte stream for the LED chain and builds the two tables that
 * conversion reads. Both tables must be filled before a frame is encoded: one picks the pixel for
 * each slot, the other widens each colour byte to 16 bits. Frames and register writes both pass
 * through led_driver_encode_word, so the bit layout is applied in one place. No state is kept
 * between calls; the caller supplies the buffers.
 */
#include "front_display_encoding.h"

#include <math.h>

namespace {

// Nibble bits 3..0 on SDI at byte bits 6, 4, 2, 0.
constexpr uint8_t nibble_to_sdi(uint32_t n) {
    return static_cast<uint8_t>(((n & 8) << 3) | ((n & 4) << 2) | ((n & 2) << 1) | (n & 1));
}

constexpr uint8_t kLeBits[4] = {0x80, 0x20, 0x08, 0x02};  // LE of cycles 0..3 of a byte

}  // namespace

extern "C" {

void front_display_gamma_lut_generate(uint16_t lut[256], uint8_t brightness, float gamma) {
    if(brightness == 0) {
        for(int i = 0; i < 256; i++) lut[i] = 0;
        return;
    }
    if(brightness > 100) brightness = 100;
    const float b = static_cast<float>(brightness);
    const float g = b * ((gamma - 2.5f) / 100.0f) + 2.5f;
    for(int i = 0; i < 256; i++) {
        // Rounding up keeps a dim nonzero input from becoming 0. At brightness 50 and gamma 2.8
        // the exponent is 2.65, and input 255 gives ceil(32767.5) = 32768.
        const float v = ceilf(b * 65535.0f / 100.0f * powf(static_cast<float>(i) / 255.0f, g));
        lut[i] = static_cast<uint16_t>(v > 65535.0f ? 65535.0f : v);
    }
}

void front_display_index_lut_generate(uint16_t index_lut[FRONT_DISPLAY_SLOTS]) {
    for(uint32_t t = 0; t < FRONT_DISPLAY_SLOTS; t++) {
        const uint32_t k = t / 3, c = t % 3, j = k % 16;
        // Slot 0 has j = 0, so y = 15 and x = 48: pixel 48 + 72 * 15 = 1128. Slot 24 has j = 8 and
        // wraps to row 0.
        const uint32_t y = j >= 8 ? j - 8 : 15 - j;
        const uint32_t x = t / 48 + 24 * (2 - c);
        index_lut[t] = static_cast<uint16_t>(x + FRONT_DISPLAY_WIDTH * y);
    }
}

void led_driver_encode_word(uint8_t out[4], uint16_t word, uint32_t le_cycles) {
    // Assignment clears whatever the buffer held, so it has to come before the LE bits are ORed
    // in.
    for(int i = 0; i < 4; i++) out[i] = nibble_to_sdi((word >> (12 - 4 * i)) & 0xF);
    // The last le_cycles of the 16 cycles: cycle n lives in byte n / 4.
    for(uint32_t n = 16 - (le_cycles > 16 ? 16 : le_cycles); n < 16; n++) out[n / 4] |= kLeBits[n % 4];
}

void led_driver_encode_buffer(uint8_t out[FRONT_DISPLAY_ENCODED_BYTES], const uint8_t* frame,
                              const uint16_t gamma_lut[256], const uint16_t index_lut[FRONT_DISPLAY_SLOTS]) {
    uint8_t* p = out;
    for(uint32_t t = 0; t < FRONT_DISPLAY_SLOTS; t++) {
        const uint8_t* pixel = frame ? frame + 3u * index_lut[t] : nullptr;
        for(uint32_t b = 0; b < 3; b++, p += 4) {
            const bool group_end = t % 3 == 2 && b == 2;
            led_driver_encode_word(p, pixel ? gamma_lut[pixel[b]] : 0, group_end ? LedDriverCmdDataLatch : 0);
        }
    }
}

void led_driver_encode_reg_write(uint8_t out[FRONT_DISPLAY_REG_WRITE_BYTES], LedDriverCommand cmd,
                                 const uint16_t values[3]) {
    led_driver_encode_word(out, 0, LedDriverCmdPreactive);
    const uint32_t n = cmd;
    for(uint32_t w = 0; w < 9; w++) {
        // LE runs over the end of the last repetition for n cycles.
        uint32_t le = 0;
        if(w == 8) le = n < 16 ? n : 16;
        if(w == 7 && n > 16) le = n - 16;
        if(w == 6 && n > 32) le = n - 32;
        led_driver_encode_word(out + 4 + 4 * w, values[2 - w % 3], le);
    }
}

}  // extern "C"
