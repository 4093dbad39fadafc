// Host side of the chip's unique id (chip_uid.h): one id for the simulated
// chip, fixed until a test or the simulator sets another.
#pragma once
#include <cstdint>

#include "chip_uid.h"

// The id chip_uid_read() reports from now on, word 0 first.
void chip_uid_host_set(const uint32_t words[CHIP_UID_WORDS]);
// Back to the id the simulated chip starts with (chip_uid_host_default_words).
void chip_uid_host_reset();
extern const uint32_t chip_uid_host_default_words[CHIP_UID_WORDS];
