#include "card_create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "card_place.h"
#include "image_disk.h"

namespace sdimage {
namespace {

constexpr uint32_t kBackupSectors = 0x80000;  // what the device's re-partitioning gives partition 1
// The smallest card whose partition 2 both volume types can format (FAT32
// needs 65525 clusters), in whole MiB so it can be said exactly.
constexpr uint64_t kSmallestMiB = 290;
// An MBR counts blocks in 32 bits.
constexpr uint64_t kMostSectors = 0xFFFFFFFFull;

int unit_shift(std::string unit) {
    for (char& c : unit) c = (char)toupper((unsigned char)c);
    if (unit.empty()) return 0;
    if (unit.size() == 3 && unit.substr(1) == "IB") unit.resize(1);
    if (unit == "K") return 10;
    if (unit == "M") return 20;
    if (unit == "G") return 30;
    if (unit == "T") return 40;
    return -1;
}

}  // namespace

uint64_t parse_size(const std::string& s) {
    size_t digits = 0;
    while (digits < s.size() && isdigit((unsigned char)s[digits])) digits++;
    int shift = unit_shift(s.substr(digits));
    if (digits == 0 || shift < 0)
        die("size '" + s + "': use a whole number with K, M, G or T (either case), like 512M or 2G");
    uint64_t v = 0;
    for (size_t i = 0; i < digits; i++) {
        if (v > (UINT64_MAX - 9) / 10) die("size " + s + " is too large");
        v = v * 10 + (uint64_t)(s[i] - '0');
    }
    if (v == 0) die("size '" + s + "' is not a size");
    if (v > (UINT64_MAX >> shift)) die("size " + s + " is too large");
    return v << shift;
}

void card_create(const std::string& image, const std::string& size_text, bool fat32) {
    const uint64_t sectors = parse_size(size_text) / 512;
    if (sectors < kSmallestMiB * 2048)
        die("size " + size_text + " is too small: the card needs at least " + std::to_string(kSmallestMiB) + "M");
    if (sectors > kMostSectors)
        die("size " + size_text + " is too large: an MBR card holds at most 4294967295 blocks of 512 bytes (2T less 512 bytes)");

    // Built beside the file the path finally names, so a link keeps pointing at it.
    std::error_code ec;
    std::string target = image;
    if (std::filesystem::exists(image, ec)) target = std::filesystem::canonical(image, ec).string();
    if (ec || target.empty()) target = image;
    struct stat old;
    const bool replacing = stat(target.c_str(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode)) die(image + ": is a directory");
    // The rename would replace a file the user may not write; refuse as writing it would.
    if (replacing && access(target.c_str(), W_OK) != 0) die(image + ": " + strerror(errno));
    const std::string building = target + ".creating";
    int fd = open(building.c_str(), O_RDWR | O_CREAT | O_TRUNC, replacing ? (old.st_mode & 0777) : 0644);
    if (fd < 0) die(building + ": " + strerror(errno) + " (the new image is built beside " + image + ")");
    set_host_partial(building);
    if (ftruncate(fd, (off_t)(sectors * 512)) != 0) die(building + ": " + strerror(errno));
    close(fd);

    card_open_image(building);
    BYTE work[512];
    const LBA_t table[4] = {kBackupSectors, (LBA_t)(sectors - kBackupSectors), 0, 0};
    check(f_fdisk(0, table, work), "partitioning");
    MKFS_PARM opt = {BYTE(fat32 ? FM_FAT32 : FM_EXFAT), 0, 0, 0, 0};
    check(f_mkfs("0:", &opt, work, sizeof work), "formatting partition 1");
    check(f_mkfs("1:", &opt, work, sizeof work), "formatting partition 2");
    image_disk_close();
    if (rename(building.c_str(), target.c_str()) != 0) die(target + ": cannot be replaced: " + strerror(errno));
    set_host_partial("");
}

}  // namespace sdimage
