// Tar extraction and the file CRC through the storage service on the
// simulated card: archives GNU tar, gzip and Python's tarfile made, put on a
// FAT32 image with mtools, unpacked by the device, read back out with mtools
// and compared with what tar -x gives; the CRC compared with zlib's.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "card_device_run.h"
#include "card_image_fixture.h"
#include "crc32_calc.h"
#include "storage.h"
#include "tar_archive.h"
#include "tar_fixture.h"

namespace fs = std::filesystem;
using tar_fixture::Bytes;

namespace {

const std::vector<std::string> kTools = {"sfdisk", "mkfs.fat", "mcopy", "fsck.fat", "tar", "gzip", "diff", "python3"};

// One archive on the card, how the device opens it, and where it goes.
struct Unpack {
    std::string archive;
    TarOpenMode mode;
    std::string destination;
    bool ok = false;
};

struct DeviceWork {
    std::vector<Unpack> unpacks;
    uint32_t crc = 0;
    std::vector<uint8_t> percents;
};

void record_percent(uint8_t percent, void* context) {
    static_cast<DeviceWork*>(context)->percents.push_back(percent);
}

void unpack_and_crc(Storage* storage, DeviceWork* work) {
    for (Unpack& u : work->unpacks) {
        TarArchive* archive = tar_archive_alloc(storage);
        u.ok = tar_archive_open(archive, ("/ext/" + u.archive).c_str(), u.mode) &&
               tar_archive_unpack_to(archive, ("/ext/" + u.destination).c_str(), nullptr);
        tar_archive_free(archive);
    }
    File* file = storage_file_alloc(storage);
    if (storage_file_open(file, "/ext/res.tar.gz", FSAM_READ, FSOM_OPEN_EXISTING)) {
        work->crc = crc32_calc_file(file, record_percent, work);
    }
    storage_file_free(file);
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The packers the resources may come from, each unpacked by the device into
// its own folder and compared with tar -x of the same archive.
struct Packer {
    const char* archive;
    const char* command;  // run in the scratch folder, packs src/
    TarOpenMode mode;
};
const Packer kPackers[] = {
    {"res.tar.gz", "tar -C src -czf res.tar.gz .", TarOpenModeReadAuto},
    {"ustar.tar", "tar --format=ustar -C src -cf ustar.tar .", TarOpenModeRead},
    {"python.tgz",
     "python3 -c \"import tarfile; t=tarfile.open('python.tgz','w:gz'); t.add('src',arcname='.'); t.close()\"",
     TarOpenModeReadGzip},
};

TEST(ToolboxOnCard, ArchivesUnpackOntoTheCardAsTarDoesAndTheFileCrcMatchesZlib) {
    const std::string missing = card_tools_missing(kTools);
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing << " (scripts/setup installs them)";
    const fs::path dir = card_scratch_path("toolbox_on_card");
    fs::create_directories(dir / "src/anim/frames");
    fs::create_directories(dir / "src/empty_dir");
    fs::create_directories(dir / "expected");
    fs::create_directories(dir / "back");
    Bytes big(200001);
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 7 + i / 300);
    tar_fixture::write_file((dir / "src/anim/frames/big frame.bin").string(), big);
    tar_fixture::write_file((dir / "src/anim/A Longer Mixed-Case Name.txt").string(), Bytes(100, 'm'));
    tar_fixture::write_file((dir / "src/empty").string(), {});
    tar_fixture::write_file((dir / "src/Manifest").string(), Bytes(512, 'x'));

    // The device's layout: 256 MiB backup partition, 64 MiB data, FAT32 both.
    const std::string image = (dir / "card.img").string();
    std::string out;
    ASSERT_TRUE(card_image_build(image, 2048 + 0x80000 + 64 * 2048, {{0x80000, CardFs::Fat32}, {0, CardFs::Fat32}}, &out))
        << out;
    const std::string target = card_mtools_target(image, 2);
    DeviceWork work;
    for (const Packer& p : kPackers) {
        const fs::path expected = dir / "expected" / p.archive;
        fs::create_directories(expected);
        ASSERT_EQ(card_run("cd " + quoted(dir) + " && " + p.command, &out), 0) << out;
        ASSERT_EQ(card_run("tar -C " + quoted(expected) + " -xf " + quoted(dir / p.archive), &out), 0) << out;
        ASSERT_EQ(card_run("mcopy -i " + target + " " + quoted(dir / p.archive) + " ::" + p.archive, &out), 0) << out;
        work.unpacks.push_back({p.archive, p.mode, std::string("out/") + p.archive});
    }
    const DeviceRun run = card_device_run(image, [&](Storage* storage) { unpack_and_crc(storage, &work); });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.message;

    ASSERT_EQ(card_run("mcopy -s -i " + target + " ::out " + quoted(dir / "back"), &out), 0) << out;
    for (const Unpack& u : work.unpacks) {
        EXPECT_TRUE(u.ok) << u.archive;
        EXPECT_EQ(card_run("diff -r " + quoted(dir / "expected" / u.archive) + " " + quoted(dir / "back" / u.destination), &out), 0)
            << u.archive << "\n" << out;
    }
    const std::string part = (dir / "data.part").string();
    ASSERT_TRUE(card_image_extract_partition(image, 2, part));
    EXPECT_EQ(card_run("fsck.fat -n '" + part + "'", &out), 0) << out;

    const Bytes gz = tar_fixture::read_file((dir / "res.tar.gz").string());
    EXPECT_EQ(work.crc, static_cast<uint32_t>(crc32(0, gz.data(), static_cast<uInt>(gz.size()))));
    // A percentage after every whole 512 bytes, rising to what those cover.
    ASSERT_EQ(work.percents.size(), gz.size() / 512);
    for (size_t i = 0; i < work.percents.size(); i++) {
        EXPECT_EQ(work.percents[i], (i + 1) * 512 * 100 / gz.size()) << i;
    }
    fs::remove_all(dir);
}

}  // namespace
