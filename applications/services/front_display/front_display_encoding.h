// The front display's serial protocol as the driver chain reads it: the
// grey-scale table, the order in which the chain's latches take the frame's
// pixels, and the two-line byte encoding of words, commands, frames and
// register writes that OCTOSPI1 sends (4 data-clock cycles a byte; per cycle,
// from the top bit pair down, the odd bit is LE and the even bit SDI).
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_WIDTH 72u
#define FRONT_DISPLAY_HEIGHT 16u
#define FRONT_DISPLAY_FRAME_BYTES (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT * 3u)
#define FRONT_DISPLAY_SLOTS (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT)
#define FRONT_DISPLAY_ENCODED_BYTES (FRONT_DISPLAY_SLOTS * 3u * 4u)
#define FRONT_DISPLAY_REG_WRITE_BYTES 40u
#define FRONT_DISPLAY_GAMMA 2.8f

// Number of clock cycles with LE high at the end of a 16-bit word.
typedef enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

// Brightness 0 gives all zeros; above 100 counts as 100. The exponent runs
// from 2.5 at brightness 0 to `gamma` at 100.
void front_display_gamma_lut_generate(uint16_t lut[256], uint8_t brightness, float gamma);
// index_lut[t]: the frame pixel (x + 72 y) the t-th latch slot carries.
void front_display_index_lut_generate(uint16_t index_lut[FRONT_DISPLAY_SLOTS]);

// One word, most significant bit first, LE high over its last `le_cycles`
// cycles (0..16), into 4 bytes.
void led_driver_encode_word(uint8_t out[4], uint16_t word, uint32_t le_cycles);
// The whole frame through the tables: 384 groups of three pixels, each
// group's last word latched. A null frame encodes black.
void led_driver_encode_buffer(uint8_t out[FRONT_DISPLAY_ENCODED_BYTES], const uint8_t* frame,
                              const uint16_t gamma_lut[256], const uint16_t index_lut[FRONT_DISPLAY_SLOTS]);
// A register write: a Preactive word, then values[2], [1], [0] three times,
// LE over the last `cmd` cycles.
void led_driver_encode_reg_write(uint8_t out[FRONT_DISPLAY_REG_WRITE_BYTES], LedDriverCommand cmd,
                                 const uint16_t values[3]);

#ifdef __cplusplus
}
#endif
