/*
 * Builds a temporary card image with outside tools and stages an update made of generated binaries
 * on it. The constructor creates the folder and image, then adds the update; a failure in either
 * tool is kept as text in error_, which is what ok() tests.
 */
#include "staged_card.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "outside_command.h"

namespace {

void write_pattern(const std::string& path, size_t bytes, unsigned seed) {
    // No erased words: every one is written and checked.
    std::vector<char> data(bytes);
    // The multiplier alone would repeat every 256 bytes; the shift moves each KiB on by one. With
    // seed 1, byte 0 is 1 and byte 1024 is 2.
    for(size_t i = 0; i < bytes; i++) data[i] = char(i * 131 + (i >> 10) + seed);
    std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(bytes));
}

}  // namespace

bool staged_card_add_update(const std::string& image, std::string* error) {
    const std::string firmware = image + ".firmware.bin", radio_stack = image + ".radio.rps";
    write_pattern(firmware, 64 * 1024, 1);
    write_pattern(radio_stack, 24 * 1024, 7);
    const OutsideCommandResult r =
        outside_command_run(std::string(UPDPKG) + " --card '" + image + "' --bin '" + firmware +
                            "@0x08000000' --radio-stack '" + radio_stack + "' --name 'Staged update' 2>&1");
    // The inputs are removed before the status is checked, so a failed staging leaves none behind
    // either.
    std::filesystem::remove(firmware);
    std::filesystem::remove(radio_stack);
    // The prefix keeps the error non-empty even if the tool printed nothing.
    if(r.status != 0) {
        *error = "updpkg: " + r.output;
        return false;
    }
    return true;
}

StagedCard::StagedCard(const std::string& stem) {
    static int serial = 0;
    // The process id separates tests running in parallel, the serial several cards within one
    // process.
    dir_ = (std::filesystem::temp_directory_path() /
            ("staged-" + stem + "-" + std::to_string(getpid()) + "-" + std::to_string(serial++)))
               .string();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    image_ = dir_ + "/card.img";
    // The smallest card sdimage makes; sparse, so it costs little.
    const OutsideCommandResult r = outside_command_run(std::string(SDIMAGE) + " create '" + image_ + "' 300M 2>&1");
    if(r.status != 0) {
        error_ = "sdimage create: " + r.output;
        return;
    }
    staged_card_add_update(image_, &error_);
}

StagedCard::~StagedCard() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing from the destructor.
    std::filesystem::remove_all(dir_, ignored);
}
