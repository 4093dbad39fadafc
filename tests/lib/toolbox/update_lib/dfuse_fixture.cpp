/*
 * Makes test files by running dfuse-pack and dfu-suffix on files in the caller's directory and
 * reading the results back. A build packs the elements, strips the suffix dfuse-pack wrote,
 * corrects the image size and appends a new suffix; a patch ends with the same last step, so both
 * carry a matching CRC. The file names are fixed, so a later call in the same directory overwrites
 * what an earlier one left.
 */
#include "dfuse_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "outside_command.h"

namespace {

bool on_path(const char* tool) { return outside_command_exists(tool); }

void run(const std::string& command) {
    if(!outside_command_ok(command)) throw std::runtime_error("fixture command failed: " + command);
}

void put_u32(std::vector<uint8_t>& file, size_t offset, uint32_t value) {
    // Low byte first, as DFU files store numbers: 357 becomes 65 01 00 00 in hex. The four bytes
    // must already exist, since the vector is not grown.
    for(int i = 0; i < 4; ++i) file[offset + i] = uint8_t(value >> (8 * i));
}

// Writes the suffix this system expects, with its CRC, after `body`.
std::vector<uint8_t> add_suffix(const std::string& dir, const std::vector<uint8_t>& body) {
    const std::string path = dir + "/fixture.dfu";
    write_host_file(path, body);
    run("dfu-suffix -a " + path + " -v 0x0483 -p 0xdf11 -d 0xffff -S 0x011a");
    return read_host_file(path);
}

}  // namespace

std::string dfuse_tools_missing() {
    std::string missing;
    for(const char* tool : {"dfuse-pack", "dfu-suffix"})
        if(!on_path(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
    return missing.empty() ? "" : missing + " not found (install dfu-util; scripts/setup does)";
}

std::vector<uint8_t> dfuse_fixture_build(const std::string& dir, const std::vector<DfuseElement>& elements) {
    std::string command = "dfuse-pack";
    int index = 0;
    for(const DfuseElement& e : elements) {
        const std::string bin = dir + "/element" + std::to_string(index++) + ".bin";
        write_host_file(bin, e.data);
        char address[32];
        std::snprintf(address, sizeof address, "0x%08X@%d", e.address, e.target);
        command += std::string(" -b ") + address + ":" + bin;
    }
    const std::string packed = dir + "/packed.dfu";
    // Without this, an output left by an earlier build could be read in place of the new one.
    std::remove(packed.c_str());
    run(command + " " + packed);
    run("dfu-suffix -D " + packed);
    std::vector<uint8_t> body = read_host_file(packed);
    // Must come after the old suffix is gone, so that the size leaves it out, and before the new
    // one is added, because the CRC covers this field.
    put_u32(body, 6, uint32_t(body.size()));
    return add_suffix(dir, body);
}

std::vector<uint8_t> dfuse_fixture_patch(const std::string& dir, std::vector<uint8_t> file, size_t offset,
                                         const std::vector<uint8_t>& bytes) {
    // Drops the old suffix, so `file` needs at least 16 bytes, and `offset` plus the new bytes
    // must fit in what remains.
    file.resize(file.size() - 16);
    std::copy(bytes.begin(), bytes.end(), file.begin() + long(offset));
    return add_suffix(dir, file);
}

bool dfuse_suffix_check_accepts(const std::string& dir, const std::vector<uint8_t>& file) {
    const std::string path = dir + "/checked.dfu";
    write_host_file(path, file);
    // A refusal is an answer here, so the status is read directly instead of going through run,
    // which would throw.
    return outside_command_run("dfu-suffix -c " + path).status == 0;
}

std::vector<uint8_t> dfuse_pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    // i * 7 repeats after 256 bytes, which would make all pages alike; the last term adds 31 per
    // page. With seed 1, byte 0 is 1 and byte 8192 is 32.
    for(size_t i = 0; i < size; ++i) data[i] = uint8_t(seed + i * 7 + i / 8192 * 31);
    return data;
}

void write_host_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
