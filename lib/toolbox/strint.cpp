#include "strint.h"

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return -1;
}

bool has_prefix(const char* s, char letter) {
    return s[0] == '0' && (s[1] == letter || s[1] == letter - 'a' + 'A');
}

// The common core: a magnitude up to pos_limit, or, when neg_limit is
// non-zero, a negative number down to -neg_limit.
StrintParseError strint_to_uint64_internal(const char* str, char** end, uint64_t* out, bool* negative,
                                           uint8_t base, uint64_t pos_limit, uint64_t neg_limit) {
    const char* p = str;
    while (is_space(*p)) {
        p++;
    }
    bool is_negative = false;
    if (*p == '+' || *p == '-') {
        is_negative = *p == '-';
        p++;
        if (*p == '+' || *p == '-') {
            return StrintParseSignError;
        }
    }
    if (is_negative && neg_limit == 0) {
        return StrintParseSignError;
    }
    // "0x" and "0b" are prefixes only where they name the base; in base 16
    // "0b" starts a number ("0BAD"), in base 10 the letter ends one.
    uint8_t detected = 10;
    if (has_prefix(p, 'x') && (base == 0 || base == 16)) {
        detected = 16;
        p += 2;
    } else if (has_prefix(p, 'b') && (base == 0 || base == 2)) {
        detected = 2;
        p += 2;
    } else if (*p == '0') {
        detected = 8;
        p++;
    }
    if (base == 0) {
        base = detected;
    }
    const uint64_t limit = is_negative ? neg_limit : pos_limit;
    uint64_t value = 0;
    bool any_digit = false;
    for (int digit; (digit = digit_value(*p)) >= 0 && digit < base; p++) {
        if (value > limit / base) {
            return StrintParseOverflowError;
        }
        value *= base;
        if (value > limit - static_cast<uint64_t>(digit)) {
            return StrintParseOverflowError;
        }
        value += static_cast<uint64_t>(digit);
        any_digit = true;
    }
    // A lone "0" was taken as the octal prefix: it is the number zero.
    if (!any_digit && detected != 8) {
        return StrintParseAbsentError;
    }
    if (out != nullptr) {
        *out = value;
    }
    if (negative != nullptr) {
        *negative = is_negative;
    }
    if (end != nullptr) {
        *end = const_cast<char*>(p);
    }
    return StrintParseNoError;
}

}  // namespace

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    uint64_t value = 0;
    const StrintParseError err =
        strint_to_uint64_internal(str, end, &value, nullptr, base, UINT32_MAX, 0);
    if (err == StrintParseNoError && out != nullptr) {
        *out = static_cast<uint32_t>(value);
    }
    return err;
}
