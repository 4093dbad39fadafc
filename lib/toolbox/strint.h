// Text to unsigned 32-bit integers with explicit errors (no errno, no locale).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
} StrintParseError;

// Leading white space and one "+" are accepted; any "-" is a sign error.
// A "0x", "0b" or "0" prefix is skipped whatever the base; base 0 takes the
// base from it (16, 2, 8, else 10). On success *end (may be null) points after
// the last digit used and *out (may be null) holds the value; on an error
// neither is written.
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
