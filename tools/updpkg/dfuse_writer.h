// The main firmware as the updater takes it: a DfuSe file of one target
// whose elements go into the internal flash. Elements are checked against
// what the updater's main-firmware stage accepts before any file is made.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace updpkg {

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kFlashPage = 8192;
constexpr uint32_t kDefaultFlashKib = 4096;

struct FirmwareElement {
    uint32_t address;
    std::vector<uint8_t> data;
    std::string origin;  // where it came from, for messages
};

// Prefix, one target holding every element in order, and the suffix with the
// identifiers the device checks (0483:DF11, device FFFF, DFU 1.1a) and its CRC.
std::vector<uint8_t> dfuse_write(const std::vector<FirmwareElement>& elements);

// The elements of every target of a DfuSe file, or false with the reason in
// `why`. Sizes and counts are checked against the file before they are used.
bool dfuse_read(const std::vector<uint8_t>& file, std::vector<FirmwareElement>* elements, std::string* why);

// Empty when the updater would write every element whole, else why not: an
// element that is empty, not on a page boundary, outside the internal flash of
// `flash_kib` KiB (the updater would skip it, or refuse one that straddles the
// flash's edge), or overlapping another.
std::string firmware_elements_check(const std::vector<FirmwareElement>& elements, uint32_t flash_kib);

}  // namespace updpkg
