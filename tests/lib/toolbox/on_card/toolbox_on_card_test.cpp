// Tar extraction and the file CRC through the storage service on the
// simulated card: archives GNU tar, gzip, Python's tarfile and our heatshrink
// encoder made, put on a FAT32 image with mtools or an exFAT one through
// exfat-fuse, unpacked by the device, read back out the same way and
// compared with what tar -x gives; the CRC compared with zlib's.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "card_device_run.h"
#include "card_image_fixture.h"
#include "crc32_calc.h"
#include "file_stream.h"
#include "heatshrink_encoder.h"
#include "session_config.h"
#include "storage.h"
#include "stream.h"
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
// A heatshrink packer writes a plain tar named <archive>.tar that our encoder
// then compresses into <archive>.
struct Packer {
    const char* archive;
    const char* command;  // run in the scratch folder, packs src/
    TarOpenMode mode;
    bool heatshrink = false;
};
const Packer kPackers[] = {
    {"res.tar.gz", "tar -C src -czf res.tar.gz .", TarOpenModeReadAuto},
    {"ustar.tar", "tar --format=ustar -C src -cf ustar.tar .", TarOpenModeRead},
    {"python.tgz",
     "python3 -c \"import tarfile; t=tarfile.open('python.tgz','w:gz'); t.add('src',arcname='.'); t.close()\"",
     TarOpenModeReadGzip},
    {"res.ths", "tar --format=ustar -C src -cf res.ths.tar .", TarOpenModeReadHeatshrink, true},
    {"auto.ths", "tar --format=ustar -C src -cf auto.ths.tar .", TarOpenModeReadAuto, true},
};

// Files onto and back off the data partition, the way a user would on this
// file system: mtools for FAT, the kernel's FUSE exFAT for exFAT.
struct DataVolume {
    std::string image;
    CardFs fs;

    std::string put(const fs::path& file, const std::string& name) const {
        std::string out;
        if (fs == CardFs::Fat32) {
            return card_run("mcopy -i " + card_mtools_target(image, 2) + " " + quoted(file) + " ::" + name, &out) == 0
                       ? ""
                       : out;
        }
        CardExfatMount mount(image, 2);
        if (!mount.ok()) return mount.why();
        return card_run("cp " + quoted(file) + " " + quoted(fs::path(mount.dir()) / name), &out) == 0 ? "" : out;
    }
    std::string get(const std::string& folder, const fs::path& into) const {
        std::string out;
        if (fs == CardFs::Fat32) {
            return card_run("mcopy -s -i " + card_mtools_target(image, 2) + " ::" + folder + " " + quoted(into), &out) == 0
                       ? ""
                       : out;
        }
        CardExfatMount mount(image, 2);
        if (!mount.ok()) return mount.why();
        return card_run("cp -r " + quoted(fs::path(mount.dir()) / folder) + " " + quoted(into), &out) == 0 ? "" : out;
    }
    std::string check(const fs::path& part) const {
        return (fs == CardFs::Fat32 ? "fsck.fat -n " : "fsck.exfat -n ") + quoted(part);
    }
};

class ToolboxOnCard : public ::testing::TestWithParam<CardFs> {};

TEST_P(ToolboxOnCard, ArchivesUnpackOntoTheCardAsTarDoesAndTheFileCrcMatchesZlib) {
    std::string missing = card_tools_missing(kTools);
    if (missing.empty() && GetParam() == CardFs::Exfat) {
        missing = card_tools_missing({"mkfs.exfat", "fsck.exfat"});
        if (missing.empty()) {
            // Whether this machine can mount exFAT at all, before building anything big.
            const fs::path probe = card_scratch_path("toolbox_on_card_probe");
            std::string out;
            if (!card_image_build(probe.string(), 2048 + 8192, {{0, CardFs::Exfat}}, &out)) missing = out;
            if (missing.empty()) {
                CardExfatMount mount(probe.string(), 1);
                if (!mount.ok()) missing = mount.why();
            }
            fs::remove(probe);
        }
    }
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

    // The device's layout: 256 MiB backup partition (FAT32), 64 MiB data.
    const std::string image = (dir / "card.img").string();
    std::string out;
    ASSERT_TRUE(card_image_build(image, 2048 + 0x80000 + 64 * 2048, {{0x80000, CardFs::Fat32}, {0, GetParam()}}, &out))
        << out;
    const DataVolume volume = {image, GetParam()};
    DeviceWork work;
    for (const Packer& p : kPackers) {
        const fs::path expected = dir / "expected" / p.archive;
        fs::create_directories(expected);
        ASSERT_EQ(card_run("cd " + quoted(dir) + " && " + p.command, &out), 0) << out;
        const fs::path packed = p.heatshrink ? dir / (std::string(p.archive) + ".tar") : dir / p.archive;
        ASSERT_EQ(card_run("tar -C " + quoted(expected) + " -xf " + quoted(packed), &out), 0) << out;
        if (p.heatshrink) {
            tar_fixture::write_file((dir / p.archive).string(),
                                    heatshrink_encode_with_header(tar_fixture::read_file(packed.string()), 11, 4));
        }
        ASSERT_EQ(volume.put(dir / p.archive, p.archive), "");
        work.unpacks.push_back({p.archive, p.mode, std::string("out/") + p.archive});
    }
    const DeviceRun run = card_device_run(image, [&](Storage* storage) { unpack_and_crc(storage, &work); });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.message;

    ASSERT_EQ(volume.get("out", dir / "back"), "");
    for (const Unpack& u : work.unpacks) {
        EXPECT_TRUE(u.ok) << u.archive;
        EXPECT_EQ(card_run("diff -r " + quoted(dir / "expected" / u.archive) + " " + quoted(dir / "back" / u.destination), &out), 0)
            << u.archive << "\n" << out;
    }
    const std::string part = (dir / "data.part").string();
    ASSERT_TRUE(card_image_extract_partition(image, 2, part));
    EXPECT_EQ(card_run(volume.check(part), &out), 0) << out;

    const Bytes gz = tar_fixture::read_file((dir / "res.tar.gz").string());
    EXPECT_EQ(work.crc, static_cast<uint32_t>(crc32(0, gz.data(), static_cast<uInt>(gz.size()))));
    // A percentage after every whole 512 bytes, rising to what those cover.
    ASSERT_EQ(work.percents.size(), gz.size() / 512);
    for (size_t i = 0; i < work.percents.size(); i++) {
        EXPECT_EQ(work.percents[i], (i + 1) * 512 * 100 / gz.size()) << i;
    }
    fs::remove_all(dir);
}

// A write that fills the volume comes back short with no error from the
// filesystem; every writer on the update path must take that as the failure
// it is: the session file, tar extraction (which removes what it left) and
// stream copies.
TEST(ToolboxOnFullCard, EveryWriterOnTheUpdatePathFailsOnAShortWrite) {
    std::string missing = card_tools_missing({"sfdisk", "mkfs.fat", "mcopy", "fsck.fat", "tar"});
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing << " (scripts/setup installs them)";
    const fs::path dir = card_scratch_path("toolbox_full_card");
    fs::create_directories(dir / "src");
    Bytes big(300000);
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 13 + i / 700);
    tar_fixture::write_file((dir / "src/big.bin").string(), big);
    const std::string image = (dir / "card.img").string();
    std::string out;
    ASSERT_TRUE(card_image_build(image, 2048 + 0x80000 + 16 * 2048, {{0x80000, CardFs::Fat32}, {0, CardFs::Fat16}}, &out))
        << out;
    ASSERT_EQ(card_run("tar --format=ustar -C " + quoted(dir / "src") + " -cf " + quoted(dir / "full.tar") + " . && mcopy -i " +
                           card_mtools_target(image, 2) + " " + quoted(dir / "full.tar") + " " + quoted(dir / "src/big.bin") +
                           " ::",
                       &out),
              0)
        << out;
    struct {
        bool session_loaded = true, unpacked = true;
        FS_Error partial = FSE_OK;
        size_t copied = 0;
    } result;
    const DeviceRun run = card_device_run(image, [&](Storage* storage) {
        // Fill the volume: the last write comes back short.
        File* filler = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(filler, "/ext/filler", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        std::vector<uint8_t> chunk(65536, 0xA5);
        while (storage_file_write(filler, chunk.data(), chunk.size()) == chunk.size()) {
        }
        UpdaterSessionConfig config;
        result.session_loaded = updater_session_config_load(&config);  // writes the defaults it lacks
        // Room for a third of big.bin.
        ASSERT_TRUE(storage_file_seek(filler, static_cast<uint32_t>(storage_file_size(filler) - 100000), true));
        ASSERT_TRUE(storage_file_truncate(filler));
        storage_file_free(filler);

        TarArchive* archive = tar_archive_alloc(storage);
        result.unpacked = tar_archive_open(archive, "/ext/full.tar", TarOpenModeRead) &&
                          tar_archive_unpack_to(archive, "/ext/out", nullptr);
        tar_archive_free(archive);
        result.partial = storage_common_stat(storage, "/ext/out/big.bin", nullptr);

        Stream* from = file_stream_alloc(storage);
        Stream* to = file_stream_alloc(storage);
        ASSERT_TRUE(file_stream_open(from, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(file_stream_open(to, "/ext/copy.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        result.copied = stream_copy(from, to, big.size());
        stream_free(from);
        stream_free(to);
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.message;
    EXPECT_FALSE(result.session_loaded);
    EXPECT_FALSE(result.unpacked);
    EXPECT_EQ(result.partial, FSE_NOT_EXIST) << "a partly written file stays installed";
    EXPECT_GT(result.copied, 0u);
    EXPECT_LT(result.copied, big.size());
    const std::string part = (dir / "data.part").string();
    ASSERT_TRUE(card_image_extract_partition(image, 2, part));
    EXPECT_EQ(card_run("fsck.fat -n " + quoted(fs::path(part)), &out), 0) << out;
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(DataVolumes, ToolboxOnCard, ::testing::Values(CardFs::Fat32, CardFs::Exfat),
                         [](const ::testing::TestParamInfo<CardFs>& info) {
                             return info.param == CardFs::Fat32 ? "Fat32" : "Exfat";
                         });

}  // namespace
