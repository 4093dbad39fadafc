// Builds SD card images the way a user would, with the standard tools
// (sfdisk, mkfs.fat, mkfs.exfat), and reads them back with mtools and fsck,
// so the storage code is judged by tools that do not share our reading of
// the formats.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class CardFs { None, Fat16, Fat32, Exfat };

struct CardPartitionSpec {
    uint64_t sectors;  // 0: the rest of the card
    CardFs fs;
};

struct CardPartitionExtent {
    uint64_t start_sector;
    uint64_t sectors;
};

// Names of the tools missing from PATH among `tools`, for a skip message.
std::string card_tools_missing(const std::vector<std::string>& tools);

// Runs a shell command; returns its exit status and puts stdout+stderr into `output`.
int card_run(const std::string& command, std::string* output = nullptr);

// A sparse image of `total_sectors` with an MBR holding `partitions` (first at
// sector 2048), each formatted as asked. Returns false with the failing
// command's output in `error`.
bool card_image_build(
    const std::string& path,
    uint64_t total_sectors,
    const std::vector<CardPartitionSpec>& partitions,
    std::string* error);

// Partition `n` (1-based) as the image's partition table says.
CardPartitionExtent card_image_partition(const std::string& path, int n);

// "IMAGE@@OFFSET" for mtools' -i.
std::string card_mtools_target(const std::string& path, int partition);

// Copies partition `n` out into its own file (for fsck and mkfs-level checks).
bool card_image_extract_partition(const std::string& path, int n, const std::string& out);

// A unique scratch path in the temp directory.
std::string card_scratch_path(const std::string& stem);

// Partition `n` of the image mounted with exfat-fuse through a loop device,
// for exFAT volumes mtools cannot read. Needs root, losetup and FUSE; `why`
// says what was missing. Unmounted (and so written back) when it goes.
class CardExfatMount {
public:
    CardExfatMount(const std::string& image, int n);
    ~CardExfatMount();
    CardExfatMount(const CardExfatMount&) = delete;
    CardExfatMount& operator=(const CardExfatMount&) = delete;
    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    const std::string& dir() const { return dir_; }

private:
    std::string loop_, dir_, why_;
    bool mounted_ = false;
};
