// DfuSe files for tests, built by dfu-util's own tools so that the layout is
// checked by code we did not write: dfuse-pack lays out the targets and
// elements, dfu-suffix writes the suffix and its CRC. Two fields are then put
// the way stored files of this system have them: DFUImageSize without the
// 16-byte suffix, and device 0xFFFF in the suffix.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct DfuseElement {
    uint32_t address;
    std::vector<uint8_t> data;
    int target = 0;  // elements with the same target number form one target
};

// Empty when both tools are on PATH, else what is missing (for GTEST_SKIP).
std::string dfuse_tools_missing();

// Builds the file in `dir` (which must exist) and returns its bytes.
std::vector<uint8_t> dfuse_fixture_build(const std::string& dir, const std::vector<DfuseElement>& elements);

// Overwrites bytes at `offset` and writes a fresh suffix and CRC with
// dfu-suffix, so the file stays consistent apart from the change.
std::vector<uint8_t> dfuse_fixture_patch(const std::string& dir, std::vector<uint8_t> file, size_t offset,
                                         const std::vector<uint8_t>& bytes);

// Whether `dfu-suffix -c` accepts the file.
bool dfuse_suffix_check_accepts(const std::string& dir, const std::vector<uint8_t>& file);

// A pattern of `size` bytes that differs from page to page.
std::vector<uint8_t> dfuse_pattern(size_t size, uint8_t seed);

void write_host_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_host_file(const std::string& path);
