// Card images for the filesystem tests, built with the standard tools:
// sfdisk writes the MBR on the image, each partition is made by mkfs on a
// file of its own and spliced in with dd, mtools reaches a partition with
// img@@offset. Layer helpers read and write through our own calls.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ff.h"

struct CardPartition {
    uint32_t sectors;
    std::string mkfs;  // e.g. "mkfs.fat -F 12"; empty leaves the partition blank
    const char* type;  // MBR type for sfdisk: "c" FAT32 LBA, "6" FAT16, "7" exFAT
};

struct SfdiskEntry {
    uint64_t start, size;
    std::string type;
};
std::vector<SfdiskEntry> sfdisk_entries(const std::string& img);  // what `sfdisk -d` reports

// Runs a shell command; returns its exit status, output (stdout+stderr) in *out.
int run_shell(const std::string& cmd, std::string* out = nullptr);
bool have_tools(std::initializer_list<const char*> tools, std::string* missing);

#define REQUIRE_TOOLS(...)                                                               \
    do {                                                                                 \
        std::string missing_;                                                            \
        if (!have_tools({__VA_ARGS__}, &missing_)) GTEST_SKIP() << "needs " << missing_; \
    } while (0)

class CardImage {
public:
    // A fresh image of `total_sectors` with the partitions laid out from sector 2048.
    CardImage(uint32_t total_sectors, const std::vector<CardPartition>& parts);
    ~CardImage();
    const std::string& path() const { return path_; }
    // Partition n as the image's table says now (f_fdisk may have rewritten it).
    uint32_t start(int n) const;
    uint32_t size(int n) const;
    uint64_t offset(int n) const { return start(n) * 512ull; }
    std::string mtools(int n) const;   // "-i IMG@@OFFSET" for mtools options
    std::string extract(int n) const;  // partition n copied to a file of its own
    // fsck.fat -n / fsck.exfat -n on the partition; true when clean.
    bool fsck(int n, const char* tool, std::string* report) const;
    void attach();  // binds drive 0 to this image
private:
    std::string dir_, path_;
};

// Work areas for drives 0: and 1: that outlive every test: the layer keeps
// the registered area and clears it when another replaces it.
FATFS& volume_area(int vol);

// Through our layer. Each returns FR_OK or the first failure.
FRESULT layer_write_file(const std::string& path, const std::vector<uint8_t>& data);
FRESULT layer_read_file(const std::string& path, std::vector<uint8_t>* data);
std::vector<std::string> layer_list(const std::string& dir);  // sorted names; "/" after directories

std::vector<uint8_t> pattern_bytes(size_t n, uint32_t seed);
std::vector<uint8_t> read_host_file(const std::string& path);
void write_host_file(const std::string& path, const std::vector<uint8_t>& data);
std::string temp_dir();  // removed with the test binary's fixture

// A tree of files: path -> contents, "dir/" for directories.
using Tree = std::map<std::string, std::vector<uint8_t>>;
// Names that take every naming path: 8.3 upper, 8.3 lower, long with
// spaces, UTF-8, and a directory big enough to span several clusters.
Tree sample_tree();
void write_host_tree(const std::string& root, const Tree& t);
Tree read_host_tree(const std::string& root);
void expect_layer_tree(const std::string& vol, const Tree& t);  // vol like "1:/"
void expect_same_tree(const Tree& want, const Tree& got);

// Partition n of the image mounted through a loop device with exfat-fuse,
// an exFAT reader and writer independent of ours. ok() is false (with the
// reason) where loop devices, FUSE or root are missing.
class FuseMount {
public:
    FuseMount(CardImage& img, int n, uint32_t sectors);
    ~FuseMount();
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    const std::string& dir() const { return dir_; }
private:
    CardImage& img_;
    bool ok_ = false;
    std::string why_, dir_, loop_;
};

// Reads and patches the image file in place.
struct ImageBytes {
    std::string path;
    void put(uint64_t at, std::initializer_list<uint8_t> bytes) const {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp((std::streamoff)at);
        for (uint8_t b : bytes) f.put((char)b);
    }
    void put32(uint64_t at, uint32_t v) const { put(at, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
    void put16(uint64_t at, uint16_t v) const { put(at, {uint8_t(v), uint8_t(v >> 8)}); }
    std::vector<uint8_t> get(uint64_t at, size_t n) const {
        std::ifstream f(path, std::ios::binary);
        f.seekg((std::streamoff)at);
        std::vector<uint8_t> v(n);
        f.read((char*)v.data(), (std::streamsize)n);
        return v;
    }
    uint32_t get32(uint64_t at) const {
        auto v = get(at, 4);
        return v[0] | v[1] << 8 | v[2] << 16 | (uint32_t)v[3] << 24;
    }
    uint16_t get16(uint64_t at) const {
        auto v = get(at, 2);
        return (uint16_t)(v[0] | v[1] << 8);
    }
    // Offset of the first occurrence of `what` at or after `from` on a 32-byte boundary.
    uint64_t find_entry(uint64_t from, uint64_t len, const std::vector<uint8_t>& what) const {
        auto v = get(from, len);
        for (size_t i = 0; i + what.size() <= v.size(); i += 32)
            if (std::equal(what.begin(), what.end(), v.begin() + i)) return from + i;
        ADD_FAILURE() << "entry not found";
        return from;
    }
};

// The exFAT entry set with its checksum recomputed after an edit.
std::vector<uint8_t> exfat_with_checksum(std::vector<uint8_t> set);
// Image offset of the first root-directory entry of the exFAT volume at
// `base` that starts with `what`.
uint64_t exfat_root_entry(const ImageBytes& b, uint64_t base, const std::vector<uint8_t>& what);
