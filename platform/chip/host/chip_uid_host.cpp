#include "chip_uid_host.h"

#include <cstring>

// Shaped like a real part's id (wafer position, lot and wafer number), so
// values derived from it look like those of a real device.
const uint32_t chip_uid_host_default_words[CHIP_UID_WORDS] = {0x0041002Bu, 0x3133510Eu, 0x37363530u};

namespace {
uint32_t uid[CHIP_UID_WORDS] = {chip_uid_host_default_words[0], chip_uid_host_default_words[1],
                                chip_uid_host_default_words[2]};
}  // namespace

void chip_uid_host_set(const uint32_t words[CHIP_UID_WORDS]) { std::memcpy(uid, words, sizeof uid); }

void chip_uid_host_reset() { chip_uid_host_set(chip_uid_host_default_words); }

extern "C" void chip_uid_read(uint32_t words[CHIP_UID_WORDS]) { std::memcpy(words, uid, sizeof uid); }
