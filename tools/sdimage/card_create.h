// sdimage create: a new card image laid out as the device partitions its
// card, built beside the file it replaces and put in place only when whole,
// so a create that fails leaves the old file as it was.
#pragma once
#include <cstdint>
#include <string>

namespace sdimage {

// A size as the user writes it: a whole number of bytes, optionally with K,
// M, G or T (either case, optionally followed by "iB"), each 1024 times the
// one before. Dies on anything else (signs, spaces, fractions, exponents, hex).
uint64_t parse_size(const std::string& text);

// create IMAGE SIZE [--fat32]: partition 1 the 256 MiB backup, partition 2
// the rest, both exFAT or both FAT32.
void card_create(const std::string& image, const std::string& size_text, bool fat32);

}  // namespace sdimage
