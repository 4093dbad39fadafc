// The chip's 96-bit unique id, as the factory wrote it: three words, word 0
// at the lowest address. It never changes on one chip, so callers may read it
// once and keep it.
//
// On the target the words are read from the chip's unique-id registers; on
// the host they come from platform/chip/host (a fixed id a test or the
// simulator may replace).
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CHIP_UID_ADDRESS 0x0BFA0700u
#define CHIP_UID_WORDS 3u

// Fills `words` (CHIP_UID_WORDS entries) with the id, word 0 first.
void chip_uid_read(uint32_t words[CHIP_UID_WORDS]);

#ifdef __cplusplus
}
#endif
