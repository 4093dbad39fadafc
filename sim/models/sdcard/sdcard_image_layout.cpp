/*
 * Checks a raw image's size and its four primary MBR entries, and returns the first problem as
 * text for the user.
 */
#include "sdcard_image_layout.h"

namespace {

constexpr uint64_t kBlockSize = 512;
constexpr unsigned kPartitionTable = 446;
constexpr unsigned kEntrySize = 16;

uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::string sdcard_image_layout_problem(const uint8_t* sector0, uint64_t file_size) {
    if(file_size % kBlockSize) {
        return "the file has " + std::to_string(file_size) +
               " bytes, not a whole number of 512-byte blocks (a card image is; is it cut short?)";
    }
    // Without the boot signature the table bytes mean nothing, so the entries are not looked at.
    if(sector0[510] != 0x55 || sector0[511] != 0xAA) return "";
    for(unsigned i = 0; i < 4; i++) {
        const uint8_t* entry = sector0 + kPartitionTable + kEntrySize * i;
        // Start plus length is summed in 64 bits: start 2048 and length 817152 end at 819200 * 512
        // = 419430400.
        const uint64_t end = (uint64_t(le32(entry + 8)) + le32(entry + 12)) * kBlockSize;
        if(entry[4] && end > file_size) {
            return "image truncated: partition " + std::to_string(i + 1) + " ends at byte " + std::to_string(end) +
                   ", the file has " + std::to_string(file_size);
        }
    }
    return "";
}
