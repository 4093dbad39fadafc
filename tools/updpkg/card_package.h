// Putting a built package onto a card image: every file goes onto a copy made
// beside the image, which replaces the image only once all of it is written,
// so a package that fails (does not fit, a card error) leaves the image as it
// was, byte for byte.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace updpkg {

struct CardFile {
    std::string path;  // on partition 2 (/ext), from its root
    std::vector<uint8_t> data;
};

// Replaces the folder `dir` (its old content goes) with `package`, and writes
// `root_files` (pointer and session file) at the root. Dies with the reason.
void card_put_package(const std::string& image, const std::string& dir, const std::vector<CardFile>& package,
                      const std::vector<CardFile>& root_files);

}  // namespace updpkg
