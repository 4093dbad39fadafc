/*
 * Parses hexadecimal text into bytes, each level built on the one below: digit, pair, whole
 * string.
 */
#include "hex.h"

bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    if (c >= '0' && c <= '9') {
        *nibble = static_cast<uint8_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
        *nibble = static_cast<uint8_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
        *nibble = static_cast<uint8_t>(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}

bool hex_char_to_uint8(char hi, char low, uint8_t* value) {
    uint8_t hi_nibble = 0;
    uint8_t low_nibble = 0;
    // Both digits are decoded into locals first, so a bad low digit cannot leave a half-written
    // *value.
    if (!hex_char_to_hex_nibble(hi, &hi_nibble) || !hex_char_to_hex_nibble(low, &low_nibble)) {
        return false;
    }
    *value = static_cast<uint8_t>(hi_nibble << 4 | low_nibble);
    return true;
}

bool hex_chars_to_uint8(const char* value_str, uint8_t* value) {
    bool converted = false;
    // The first test guards the second against reading past the terminator. "1F2" stores 0x1F and
    // gives true, while a lone "7" forms no pair and gives false.
    while (value_str[0] != '\0' && value_str[1] != '\0') {
        if (!hex_char_to_uint8(value_str[0], value_str[1], value)) {
            return false;
        }
        converted = true;
        value++;
        value_str += 2;
    }
    return converted;
}
