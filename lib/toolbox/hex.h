// Hexadecimal digits to numbers.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// '0'-'9', 'A'-'F', 'a'-'f'; any other character gives false and leaves
// *nibble unchanged.
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);

// Two digits, high first; false leaves *value unchanged.
bool hex_char_to_uint8(char hi, char low, uint8_t* value);

// Converts pairs of digits into value[0], value[1], ... until the text ends
// or a pair is invalid. True when every pair was valid (an odd last digit is
// ignored); an empty text gives false. The caller sizes value.
bool hex_chars_to_uint8(const char* value_str, uint8_t* value);

#ifdef __cplusplus
}
#endif
