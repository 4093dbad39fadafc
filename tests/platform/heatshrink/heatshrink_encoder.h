// A heatshrink encoder for the host tests: greedy LZSS with hash chains.
// Produces the bit stream the device's decoder reads: tag 1 + 8-bit literal,
// or tag 0 + (distance - 1) in window bits + (length - 1) in lookahead bits,
// MSB first, the last byte padded with zero bits.
#pragma once

#include <cstdint>
#include <vector>

std::vector<uint8_t> heatshrink_encode(const std::vector<uint8_t>& input, unsigned window_sz2,
                                       unsigned lookahead_sz2);

// The 7-byte "HSDS" stream header the tar archive reader expects, then the data.
std::vector<uint8_t> heatshrink_encode_with_header(const std::vector<uint8_t>& input,
                                                   unsigned window_sz2, unsigned lookahead_sz2);
