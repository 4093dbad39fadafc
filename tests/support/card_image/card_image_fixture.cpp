/*
 * Shells out to the standard disk tools to lay out, format, extract and mount partitions in card
 * images. The build writes the partition table first and reads each extent back from the image, so
 * formatting follows what sfdisk really laid out; each volume is made in a side file and copied in
 * at its start sector. Paths go into the commands inside single quotes, so they must not contain
 * one.
 */
#include "card_image_fixture.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "outside_command.h"

std::string card_tools_missing(const std::vector<std::string>& tools) {
    std::string missing;
    for(const auto& tool : tools) {
        if(!outside_command_exists(tool)) missing += (missing.empty() ? "" : ", ") + tool;
    }
    return missing;
}

int card_run(const std::string& command, std::string* output) {
    OutsideCommandResult r = outside_command_run(command);
    if(output) *output = std::move(r.output);
    return r.status;
}

static bool run_or_fail(const std::string& command, std::string* error) {
    std::string output;
    if(card_run(command, &output) == 0) return true;
    if(error) *error = command + ": " + output;
    return false;
}

// Partition type in hex as an sfdisk script takes it. exFAT has type 7, and a partition left
// unformatted gets the same.
static const char* mbr_type(CardFs fs) {
    switch(fs) {
    case CardFs::Fat16:
        return "6";
    case CardFs::Fat32:
        return "c";
    case CardFs::Exfat:
    case CardFs::None:
        return "7";
    }
    return "7";
}

bool card_image_build(
    const std::string& path,
    uint64_t total_sectors,
    const std::vector<CardPartitionSpec>& partitions,
    std::string* error) {
    std::filesystem::remove(path);
    if(!run_or_fail("truncate -s " + std::to_string(total_sectors * 512) + " '" + path + "'", error)) return false;
    std::string script = "label: dos\n";
    uint64_t start = 2048;
    for(const auto& p : partitions) {
        script += "start=" + std::to_string(start);
        // Without a size sfdisk extends the partition over the remaining space. The start does not
        // advance then, so such an entry has to come last; sizes 4096 and 0 give starts 2048 and
        // 6144.
        if(p.sectors) script += ", size=" + std::to_string(p.sectors);
        script += std::string(", type=") + mbr_type(p.fs) + "\n";
        start += p.sectors;
    }
    // The script serves as printf's format string, so it must stay free of percent signs. The
    // pipeline's status is that of sfdisk, so a rejected table fails the build.
    if(!run_or_fail("printf '" + script + "' | sfdisk --no-reread --no-tell-kernel '" + path + "'", error)) {
        return false;
    }
    for(size_t i = 0; i < partitions.size(); i++) {
        if(partitions[i].fs == CardFs::None) continue;
        CardPartitionExtent extent = card_image_partition(path, static_cast<int>(i + 1));
        std::string part = path + ".part";
        std::filesystem::remove(part);
        std::string mkfs;
        switch(partitions[i].fs) {
        case CardFs::Fat16:
            mkfs = "mkfs.fat -F 16";
            break;
        case CardFs::Fat32:
            mkfs = "mkfs.fat -F 32";
            break;
        default:
            mkfs = "mkfs.exfat";
            break;
        }
        // Stops at the first command that fails. notrunc keeps dd from cutting the image off after
        // the copied volume, and sparse may skip zero blocks because the new image already reads
        // as zeros there.
        bool ok = run_or_fail("truncate -s " + std::to_string(extent.sectors * 512) + " '" + part + "'", error) &&
                  run_or_fail(mkfs + " '" + part + "'", error) &&
                  run_or_fail("dd if='" + part + "' of='" + path + "' bs=512 seek=" +
                                  std::to_string(extent.start_sector) + " conv=notrunc,sparse status=none",
                              error);
        // Comes before the check so that a failed step leaves no side file behind.
        std::filesystem::remove(part);
        if(!ok) return false;
    }
    return true;
}

CardPartitionExtent card_image_partition(const std::string& path, int n) {
    std::ifstream in(path, std::ios::binary);
    uint8_t mbr[512] = {};
    in.read(reinterpret_cast<char*>(mbr), sizeof(mbr));
    // Entries are 16 bytes from offset 446, so partition 2 is at 462; n must be 1 to 4. If the
    // image cannot be read the buffer stays zero and the extent is 0, 0.
    const uint8_t* e = mbr + 446 + 16 * (n - 1);
    // Widens to 64 bits so that callers can multiply by 512: 8388608 sectors already make 4 GiB,
    // too much for 32 bits.
    auto le32 = [](const uint8_t* p) {
        return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 | static_cast<uint64_t>(p[2]) << 16 |
               static_cast<uint64_t>(p[3]) << 24;
    };
    return {le32(e + 8), le32(e + 12)};
}

std::string card_mtools_target(const std::string& path, int partition) {
    // The offset is in bytes: a partition at sector 2048 gives @@1048576.
    return "'" + path + "@@" + std::to_string(card_image_partition(path, partition).start_sector * 512) + "'";
}

bool card_image_extract_partition(const std::string& path, int n, const std::string& out) {
    CardPartitionExtent extent = card_image_partition(path, n);
    std::filesystem::remove(out);
    return card_run("dd if='" + path + "' of='" + out + "' bs=512 skip=" + std::to_string(extent.start_sector) +
                    " count=" + std::to_string(extent.sectors) + " conv=sparse status=none") == 0;
}

std::string card_scratch_path(const std::string& stem) {
    static int counter = 0;
    return (std::filesystem::temp_directory_path() /
            (stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".img"))
        .string();
}

// Each early return leaves a reason in why_, which makes ok() false. loop_ and dir_ are filled as
// soon as each exists, so the destructor can undo a half-finished mount.
CardExfatMount::CardExfatMount(const std::string& image, int n) {
    if(::geteuid() != 0) {
        why_ = "needs root for a loop device";
        return;
    }
    why_ = card_tools_missing({"losetup", "mount.exfat-fuse"});
    if(!why_.empty()) {
        why_ = "needs " + why_;
        return;
    }
    const CardPartitionExtent extent = card_image_partition(image, n);
    std::string out;
    // Offset and size limit confine the loop device to this one partition, so the file system
    // starts at its byte 0.
    if(card_run("losetup -f --show -o " + std::to_string(extent.start_sector * 512) + " --sizelimit " +
                    std::to_string(extent.sectors * 512) + " '" + image + "'",
                &out) != 0) {
        why_ = "losetup: " + out;
        return;
    }
    loop_ = out.substr(0, out.find('\n'));
    dir_ = card_scratch_path("exfat_mount");
    std::filesystem::create_directories(dir_);
    if(card_run("mount.exfat-fuse " + loop_ + " '" + dir_ + "'", &out) != 0) {
        why_ = "mount.exfat-fuse: " + out;
        return;
    }
    mounted_ = true;
}

// Undoes the steps in reverse: the loop device is in use until the unmount, and the remove call
// deletes a directory only when it is empty.
CardExfatMount::~CardExfatMount() {
    if(mounted_) card_run("umount '" + dir_ + "'");
    if(!loop_.empty()) card_run("losetup -d " + loop_);
    if(!dir_.empty()) std::filesystem::remove(dir_);
}
