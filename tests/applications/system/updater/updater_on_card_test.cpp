// Whole updater boots (tests/support/updater_boot) on FAT32 card images made
// with sfdisk and mkfs.fat, packages copied on with mtools, and the results
// judged by outside readers: the flash against what a Python reader of the
// dfuse-pack file says it must hold, the card's /ext tree (mcopy -s) against
// `tar -xf` of the archive plus what the old manifest did not list (diff -r).
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "card_image_fixture.h"
#include "dfuse_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBase = 0x08000000;
constexpr uint32_t kPage = 8192;
constexpr uint32_t kFlashSize = 4u << 20;

uint32_t crc32_of(const std::vector<uint8_t>& bytes) { return uint32_t(crc32(0, bytes.data(), uInt(bytes.size()))); }

std::string quote(const std::string& s) { return "'" + s + "'"; }

struct Report {
    uint64_t ns;
    int stage, stage_progress, overall;
    std::string status;
};

struct Boot {
    int exit_status = -1;
    std::vector<Report> reports;
    std::map<int, uint64_t> stage_ns;
    std::map<int, uint64_t> card_writes_before;  // stage -> card blocks written before it was entered
    std::string output;
    const Report& last() const { return reports.back(); }
    // Device time at which `stage` was first and last reported.
    std::pair<uint64_t, uint64_t> span(int stage) const {
        uint64_t first = 0, last = 0;
        for(const Report& r : reports) {
            if(r.stage != stage) continue;
            if(!first) first = r.ns;
            last = r.ns;
        }
        return {first, last};
    }
};

class UpdaterOnCard : public ::testing::Test {
protected:
    void SetUp() override {
        std::string missing = card_tools_missing({"sfdisk", "mkfs.fat", "mcopy", "mmd", "mdir", "tar", "diff", "python3"});
        if(missing.empty()) missing = dfuse_tools_missing();
        if(!missing.empty()) GTEST_SKIP() << "needs " << missing << " (scripts/setup installs them)";
        dir_ = card_scratch_path("updater_on_card");
        fs::create_directories(dir_ + "/pkg");
        image_ = dir_ + "/card.img";
        flash_ = dir_ + "/flash.bin";
        std::string out;
        ASSERT_TRUE(card_image_build(image_, 2048 + 0x80000 + 0x20000, {{0x80000, CardFs::Fat32}, {0, CardFs::Fat32}},
                                     &out))
            << out;
        target_ = card_mtools_target(image_, 2);
        // Flash that is not erased, so a page the update has no business with shows if touched.
        std::vector<uint8_t> before(kFlashSize);
        for(size_t i = 0; i < before.size(); ++i) before[i] = uint8_t((i * 131) >> 5);
        write_host_file(flash_, before);
        write_host_file(dir_ + "/flash_before.bin", before);
    }
    void TearDown() override {
        if(!dir_.empty()) fs::remove_all(dir_);
    }

    void sh(const std::string& command) {
        std::string out;
        ASSERT_EQ(card_run(command, &out), 0) << command << "\n" << out;
    }
    bool on_card(const std::string& path) { return card_run("mdir -b -i " + target_ + " ::" + path) == 0; }

    // Manifest, stage file and the given components (name -> bytes) in
    // /ext/update, the pointer file, and the session file if not empty.
    void stage_update(const std::map<std::string, std::vector<uint8_t>>& components, const std::string& session) {
        const std::vector<uint8_t> stage(5000, 0xA5);
        write_host_file(dir_ + "/pkg/stage.bin", stage);
        std::string json = "{\"version\": 1, \"target\": 21, \"updater_stage\": \"stage.bin\", \"updater_stage_crc32\": " +
                           std::to_string(crc32_of(stage));
        for(const auto& [key, bytes] : components) {
            const std::string file = key == "updater_dfu"            ? "fw.dfu"
                                     : key == "updater_sil_radio_fw" ? "nwp.rps"
                                     : key == "updater_sil_fw"       ? "m4.rps"
                                                                     : "resources.tar";
            write_host_file(dir_ + "/pkg/" + file, bytes);
            json += ", \"" + key + "\": \"" + file + "\"";
        }
        std::ofstream(dir_ + "/pkg/update.json") << json << "}";
        std::ofstream(dir_ + "/sys_update.txt") << "/ext/update/update.json";
        sh("mcopy -s -i " + target_ + " " + quote(dir_ + "/pkg") + " ::update");
        sh("mcopy -i " + target_ + " " + quote(dir_ + "/sys_update.txt") + " ::.sys_update.txt");
        if(!session.empty()) {
            std::ofstream(dir_ + "/session.json") << session;
            sh("mcopy -i " + target_ + " " + quote(dir_ + "/session.json") + " ::.update_session.json");
        }
    }

    Boot boot(const std::string& extra = "") {
        Boot b;
        const std::string command = std::string(UPDATER_BOOT) + " --card " + quote(image_) + " --flash " +
                                    quote(flash_) + " " + extra + " 2>&1";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        char buffer[4096];
        size_t n;
        while((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) b.output.append(buffer, n);
        const int status = pclose(pipe.release());
        b.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::istringstream lines(b.output);
        for(std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string kind;
            words >> kind;
            if(kind == "report") {
                Report r;
                words >> r.ns >> r.stage >> r.stage_progress >> r.overall;
                std::getline(words >> std::ws, r.status);
                b.reports.push_back(r);
            } else if(kind == "stage-enter") {
                int stage;
                uint64_t writes;
                words >> stage >> writes;
                b.card_writes_before.emplace(stage, writes);
            } else if(kind == "stage-time") {
                int stage;
                uint64_t ns;
                words >> stage >> ns;
                b.stage_ns[stage] = ns;
            }
        }
        return b;
    }

    // The card's data partition copied out whole.
    std::string tree(const std::string& name) {
        const std::string out = dir_ + "/" + name;
        fs::create_directories(out);
        std::string log;
        EXPECT_EQ(card_run("mcopy -s -n -i " + target_ + " '::*' " + quote(out), &log), 0) << log;
        return out;
    }
    std::string diff(const std::string& a, const std::string& b, const std::string& options = "") {
        std::string out;
        card_run("diff -r " + options + " " + quote(a) + " " + quote(b), &out);
        return out;
    }

    std::string dir_, image_, flash_, target_;
};

// A tree on the host: relative path -> content ("/" at the end: a folder).
void make_tree(const std::string& root, const std::map<std::string, std::string>& entries) {
    for(const auto& [path, content] : entries) {
        if(path.back() == '/') {
            fs::create_directories(root + "/" + path);
        } else {
            fs::create_directories(fs::path(root + "/" + path).parent_path());
            std::ofstream(root + "/" + path) << content;
        }
    }
}

std::string digest_line(const std::string& path, size_t size) {
    return "F:0123456789abcdef0123456789abcdef:" + std::to_string(size) + ":" + path + "\n";
}

TEST_F(UpdaterOnCard, FirmwareOnlyLeavesTheFlashAsThePackedFileSaysAndNothingElse) {
    const std::vector<uint8_t> low = dfuse_pattern(20000, 1);
    const std::vector<uint8_t> top = dfuse_pattern(2 * kPage, 2);  // ends exactly at the end of the flash
    const std::vector<uint8_t> ram = dfuse_pattern(300, 3);
    const std::vector<uint8_t> dfu = dfuse_fixture_build(
        dir_, {{kBase + 3 * kPage, low, 0}, {kBase + kFlashSize - 2 * kPage, top, 0}, {0x20000000, ram, 1}});
    // The manifest names resources too; the session leaves them out.
    stage_update({{"updater_dfu", dfu}, {"updater_resources", std::vector<uint8_t>(1024, 0)}},
                 R"({"do_update_resources": false})");
    const Boot b = boot();
    ASSERT_EQ(b.exit_status, 0) << b.output;
    EXPECT_EQ(b.last().stage, 12);
    EXPECT_EQ(b.last().overall, 100);
    // A completed update ends restarted, the end the runner is told to expect.
    EXPECT_EQ(b.output.find("the device run ended"), std::string::npos) << b.output;

    write_host_file(dir_ + "/fw.dfu", dfu);
    sh(std::string("python3 ") + DFUSE_EXPECTED_FLASH + " " + quote(dir_ + "/fw.dfu") + " " +
       quote(dir_ + "/flash_before.bin") + " " + quote(dir_ + "/flash_expected.bin"));
    const std::vector<uint8_t> expected = read_host_file(dir_ + "/flash_expected.bin");
    const std::vector<uint8_t> actual = read_host_file(flash_);
    ASSERT_EQ(actual.size(), expected.size());
    size_t first_difference = 0;
    while(first_difference < actual.size() && actual[first_difference] == expected[first_difference]) ++first_difference;
    EXPECT_EQ(first_difference, actual.size()) << "flash differs from 0x" << std::hex << kBase + first_difference;
    EXPECT_FALSE(on_card(".update_session.json"));
    EXPECT_TRUE(on_card(".sys_update.txt"));
}

TEST_F(UpdaterOnCard, TheComparePassCatchesAByteTheFlashGotWrong) {
    stage_update({{"updater_dfu", dfuse_fixture_build(dir_, {{kBase, dfuse_pattern(3 * kPage, 4)}})}}, "");
    char flip[32];
    std::snprintf(flip, sizeof flip, "--flip-byte 0x%08X", kBase + kPage + 1234);
    const Boot b = boot(flip);
    ASSERT_EQ(b.exit_status, 1) << b.output;
    EXPECT_EQ(b.last().status.rfind("Flash compare error\\n#[4-", 0), 0u) << b.last().status;
    EXPECT_TRUE(on_card(".update_session.json"));
}

// The old resources on the card, the user's own files and a new archive.
struct ResourcesCase {
    std::map<std::string, std::string> listed = {
        {"apps_assets/", ""},
        {"apps_assets/old/", ""},
        {"apps_assets/old/a.bin", "old a"},
        {"apps_assets/old/deep/", ""},
        {"apps_assets/old/deep/b.bin", "old b"},
        {"apps_assets/keep/", ""},
        {"apps_assets/top.bin", "old top"},
    };
    std::map<std::string, std::string> unlisted = {
        {"apps_assets/keep/user.txt", "the user's own file keeps its folder"},
        {"notes.txt", "not a resource"},
    };
    std::map<std::string, std::string> archived = {
        {"Manifest", "V:1\nD:apps_assets\nF:0123456789abcdef0123456789abcdef:7:apps_assets/top.bin\n"},
        {"apps_assets/top.bin", "new top"},
        {"apps_assets/fonts/", ""},
        {"apps_assets/fonts/a_font_whose_name_is_long_enough_that_its_path_needs_more_than_the_hundred_bytes_of_a_plain_header.font",
         "long"},
    };
    std::string old_manifest() const {
        std::string m = "V:1\nT:1700000000\n";
        for(const auto& [path, content] : listed) {
            if(path.back() == '/') m += "D:" + path.substr(0, path.size() - 1) + "\n";
        }
        for(const auto& [path, content] : listed) {
            if(path.back() != '/') m += digest_line(path, content.size());
        }
        return m;
    }
};

TEST_F(UpdaterOnCard, ResourcesOnlyLeavesTheArchivePlusWhatTheOldManifestDidNotList) {
    ResourcesCase rc;
    make_tree(dir_ + "/card_before", rc.listed);
    make_tree(dir_ + "/card_before", rc.unlisted);
    std::ofstream(dir_ + "/card_before/Manifest") << rc.old_manifest();
    sh("cd " + quote(dir_ + "/card_before") + " && mcopy -s -i " + target_ + " * ::");
    make_tree(dir_ + "/archive", rc.archived);
    sh("tar --format=gnu -C " + quote(dir_ + "/archive") + " -cf " + quote(dir_ + "/resources.tar") + " Manifest apps_assets");
    stage_update({{"updater_resources", read_host_file(dir_ + "/resources.tar")},
                  {"updater_dfu", std::vector<uint8_t>(64, 0)}},
                 R"({"do_update_u5_firmware": false})");

    const Boot b = boot();
    ASSERT_EQ(b.exit_status, 0) << b.output;

    // Expected: what the old manifest did not list, the update package and
    // pointer (also unlisted), then the archive unpacked over it.
    const std::string expected = dir_ + "/expected";
    make_tree(expected, rc.unlisted);
    fs::create_directories(expected + "/update");
    fs::copy(dir_ + "/pkg", expected + "/update", fs::copy_options::recursive);
    fs::copy(dir_ + "/sys_update.txt", expected + "/.sys_update.txt");
    sh("tar -C " + quote(expected) + " -xf " + quote(dir_ + "/resources.tar"));
    EXPECT_EQ(diff(expected, tree("after")), "");

    std::vector<int> cleanup;
    for(const Report& r : b.reports) {
        if(r.stage == 9) cleanup.push_back(r.stage_progress);
    }
    // Entered before the archive check, entered again by the cleanup, then one report per listed file.
    EXPECT_EQ(cleanup, (std::vector<int>{0, 0, 0, 25, 50}));
}

// Archives the unpack would fail on part-way: the check before the cleanup
// must find them, so the card keeps its old resources.
class UpdaterDamagedArchive : public UpdaterOnCard, public ::testing::WithParamInterface<const char*> {};

TEST_P(UpdaterDamagedArchive, LeavesTheOldResourcesInPlace) {
    const std::string kind = GetParam();
    ResourcesCase rc;
    make_tree(dir_ + "/card_before", rc.listed);
    std::ofstream(dir_ + "/card_before/Manifest") << rc.old_manifest();
    sh("cd " + quote(dir_ + "/card_before") + " && mcopy -s -i " + target_ + " * ::");
    if(kind == "name the reader cannot hold") {
        // A GNU long-name entry of more than the reader's 256 bytes, after a good entry.
        rc.archived[std::string("apps_assets/") + std::string(100, 'd') + "/" + std::string(100, 'e') + "/" +
                    std::string(100, 'f') + ".bin"] = "too long";
    }
    make_tree(dir_ + "/archive", rc.archived);
    sh("tar --format=gnu -C " + quote(dir_ + "/archive") + " -cf " + quote(dir_ + "/resources.tar") +
       " Manifest apps_assets");
    std::vector<uint8_t> archive = read_host_file(dir_ + "/resources.tar");
    if(kind == "cut short") archive.resize(archive.size() / 2 + 100);  // inside an entry, no end-of-archive block
    if(kind == "name climbing out") {
        // Python's tarfile writes what GNU tar would not: a good entry, then one that climbs out.
        sh("python3 -c \"import tarfile, io; t = tarfile.open('" + dir_ + "/resources.tar', 'w'); "
           "[t.addfile(tarfile.TarInfo(n), io.BytesIO()) for n in ('apps_assets/ok.bin', 'apps_assets/../../evil.bin')]; "
           "t.close()\"");
        archive = read_host_file(dir_ + "/resources.tar");
    }
    stage_update({{"updater_resources", archive}}, "");
    const std::string before = tree("before");

    const Boot b = boot();
    ASSERT_EQ(b.exit_status, 1) << b.output;
    EXPECT_EQ(b.last().status, "Resources archive damaged\\n#[9-0]");
    // The session file the run created (it had none) is the only change.
    EXPECT_EQ(diff(before, tree("after"), "-x .update_session.json"), "");
}

INSTANTIATE_TEST_SUITE_P(Resources, UpdaterDamagedArchive, ::testing::Values("cut short", "name the reader cannot hold", "name climbing out"),
                         [](const auto& info) {
                             const std::string kind = info.param;
                             return kind == "cut short" ? "CutShort" : kind == "name climbing out" ? "ClimbsOut" : "NameTooLong";
                         });

// A power cut half-way through a stage, then a boot on the same card and
// flash: the session file is still there, so the update runs again and ends
// right. The cut falls at the stage's middle in device time, taken from an
// uncut run of the same update (the simulated device is deterministic).
class UpdaterPowerCut : public UpdaterOnCard, public ::testing::WithParamInterface<int> {};

TEST_P(UpdaterPowerCut, TheNextBootFinishesTheUpdate) {
    const int stage = GetParam();
    const std::vector<uint8_t> fw = dfuse_pattern(24 * kPage + 500, 5);
    const std::vector<uint8_t> dfu = dfuse_fixture_build(dir_, {{kBase + 16 * kPage, fw}});
    std::map<std::string, std::string> archived;
    for(int i = 0; i < 12; ++i) {
        const std::vector<uint8_t> bytes = dfuse_pattern(30000 + i * 1000, uint8_t(i));
        archived["apps_assets/images/i" + std::to_string(i) + ".image"] = std::string(bytes.begin(), bytes.end());
    }
    make_tree(dir_ + "/archive", archived);
    sh("tar -C " + quote(dir_ + "/archive") + " -cf " + quote(dir_ + "/resources.tar") + " apps_assets");
    stage_update({{"updater_dfu", dfu}, {"updater_resources", read_host_file(dir_ + "/resources.tar")}}, "");
    fs::copy_file(image_, dir_ + "/card_staged.img");

    const Boot reference = boot();
    ASSERT_EQ(reference.exit_status, 0) << reference.output;
    const std::vector<uint8_t> flash_done = read_host_file(flash_);
    const std::string tree_done = tree("reference");
    const auto [start, end] = reference.span(stage);
    ASSERT_LT(start, end) << "stage " << stage << " not seen";

    fs::copy_file(dir_ + "/card_staged.img", image_, fs::copy_options::overwrite_existing);
    fs::copy_file(dir_ + "/flash_before.bin", flash_, fs::copy_options::overwrite_existing);
    const Boot cut = boot("--cut-at-ns " + std::to_string((start + end) / 2));
    ASSERT_EQ(cut.exit_status, 2) << cut.output;
    EXPECT_EQ(cut.output.find("the device run ended"), std::string::npos) << cut.output;
    EXPECT_EQ(cut.last().stage, stage);
    EXPECT_TRUE(on_card(".update_session.json"));
    if(stage == 3) EXPECT_NE(read_host_file(flash_), flash_done) << "the cut came too late to matter";

    const Boot again = boot();
    ASSERT_EQ(again.exit_status, 0) << again.output;
    EXPECT_EQ(again.last().stage, 12);
    EXPECT_FALSE(on_card(".update_session.json"));
    EXPECT_TRUE(read_host_file(flash_) == flash_done);
    // The reference run's tree held the session file's absence too; only
    // the two runs' trees are compared.
    EXPECT_EQ(diff(tree_done, tree("after")), "");
}

INSTANTIATE_TEST_SUITE_P(MidStage, UpdaterPowerCut, ::testing::Values(3, 11),
                         [](const auto& info) { return info.param == 3 ? "FlashWrite" : "Unpack"; });

// Every cut point of a small update (every page erase, the first and last
// program of every page, every card block written from the resources stage
// on) followed by a boot that must finish it, judged by scripts/power-cut-sweep.
TEST_F(UpdaterOnCard, EveryPowerCutOfASmallUpdateEndsRight) {
    if(!card_tools_missing({"fsck.fat", "mtype"}).empty()) GTEST_SKIP() << "needs dosfstools and mtools (scripts/setup)";
    const std::vector<uint8_t> fw = dfuse_pattern(kPage + 600, 7);
    const std::vector<uint8_t> dfu = dfuse_fixture_build(dir_, {{kBase + 5 * kPage, fw}});
    ResourcesCase rc;
    make_tree(dir_ + "/card_before", rc.listed);
    std::ofstream(dir_ + "/card_before/Manifest") << rc.old_manifest();
    sh("cd " + quote(dir_ + "/card_before") + " && mcopy -s -i " + target_ + " * ::");
    make_tree(dir_ + "/archive", {{"apps_assets/", ""}, {"apps_assets/a.bin", "new a"}});
    sh("tar -C " + quote(dir_ + "/archive") + " -cf " + quote(dir_ + "/resources.tar") + " apps_assets");
    stage_update({{"updater_dfu", dfu}, {"updater_resources", read_host_file(dir_ + "/resources.tar")}}, "");
    std::string out;
    const int status = card_run(std::string("python3 ") + POWER_CUT_SWEEP + " --jobs 4 --updater-boot " + UPDATER_BOOT +
                                    " --card " + quote(image_) + " --flash " + quote(flash_),
                                &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(" 0 faults"), std::string::npos) << out;
    std::cout << out;
}

// The image with its CRC-32 in its last 4 bytes, which the bootloader model
// checks before installing.
std::vector<uint8_t> coprocessor_image(size_t size, uint8_t seed) {
    std::vector<uint8_t> b = dfuse_pattern(size, seed);
    const uint32_t crc = crc32_of(b);
    for(int i = 0; i < 4; ++i) b.push_back(uint8_t(crc >> (8 * i)));
    return b;
}

// A power cut at every packet of the co-processor's two transfers (while
// the bootloader's answer is on the line) and at the start and end of each
// install, then a boot that must install both images again: judged by the
// images the finishing boot's co-processor took, byte for byte as the card
// holds them, and the rest as above.
TEST_F(UpdaterOnCard, EveryPowerCutInTheCoprocessorStagesEndsRight) {
    if(!card_tools_missing({"fsck.fat", "mtype"}).empty()) GTEST_SKIP() << "needs dosfstools and mtools (scripts/setup)";
    stage_update({{"updater_sil_radio_fw", coprocessor_image(7000, 3)}, {"updater_sil_fw", coprocessor_image(4000, 4)}}, "");
    std::string out;
    const int status = card_run(std::string("python3 ") + POWER_CUT_SWEEP + " --jobs 4 --kinds cut-at-ns --updater-boot " +
                                    UPDATER_BOOT + " --card " + quote(image_) + " --flash " + quote(flash_) +
                                    " --boot-options '--coproc-install-ms 300 --coproc-checks-image-crc'",
                                &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(" 0 faults"), std::string::npos) << out;
    EXPECT_NE(out.find("co-processor packets"), std::string::npos) << out;
    std::cout << out;
}

// Card faults on the update path: a block going bad in the middle of the
// unpack, the card pulled during the flash stage, the lock switch set. The
// boot fails, reports nothing as success, and the next boot with the card
// working finishes the update. The texts are those of the stage that was
// running: a card read failing inside the flash stage is "Flash write error"
// (the walk of the DfuSe file failed there), and a locked card fails where
// the first write-back (the session file) leaves the filesystem unable to go
// on, the manifest load, "Manifest load error" at 25 %; the card's own error
// is in the log.
class UpdaterCardFault : public UpdaterOnCard, public ::testing::WithParamInterface<const char*> {};

TEST_P(UpdaterCardFault, FailsClearlyAndTheNextGoodBootFinishes) {
    const std::string kind = GetParam();
    const std::vector<uint8_t> dfu = dfuse_fixture_build(dir_, {{kBase + 8 * kPage, dfuse_pattern(12 * kPage, 9)}});
    std::map<std::string, std::string> archived;
    for(int i = 0; i < 6; ++i) archived["apps_assets/f" + std::to_string(i) + ".bin"] = std::string(20000 + i, char('a' + i));
    make_tree(dir_ + "/archive", archived);
    sh("tar -C " + quote(dir_ + "/archive") + " -cf " + quote(dir_ + "/resources.tar") + " apps_assets");
    stage_update({{"updater_dfu", dfu}, {"updater_resources", read_host_file(dir_ + "/resources.tar")}}, "");
    fs::copy_file(image_, dir_ + "/card_staged.img");

    const Boot reference = boot();
    ASSERT_EQ(reference.exit_status, 0) << reference.output;
    const std::vector<uint8_t> flash_done = read_host_file(flash_);
    const std::string tree_done = tree("reference");
    fs::copy_file(dir_ + "/card_staged.img", image_, fs::copy_options::overwrite_existing);
    fs::copy_file(dir_ + "/flash_before.bin", flash_, fs::copy_options::overwrite_existing);

    std::string fault;
    if(kind == "bad block") {
        ASSERT_TRUE(reference.card_writes_before.count(11));
        fault = "--card-bad-after-writes " + std::to_string(reference.card_writes_before.at(11) + 20);
    } else if(kind == "removed") {
        const auto [start, end] = reference.span(3);
        fault = "--card-removed-at-ns " + std::to_string((start + end) / 2);
    } else {
        fault = "--card-write-protected";
    }
    const Boot failed = boot(fault);
    ASSERT_EQ(failed.exit_status, 1) << failed.output;
    ASSERT_FALSE(failed.reports.empty()) << failed.output;
    EXPECT_EQ(failed.last().stage, 13) << failed.output;
    const std::string expected = kind == "bad block" ? "SD unpack error\\n#[11-"
                                 : kind == "removed" ? "Flash write error\\n#[3-"
                                                     : "Manifest load error\\n#[1-25]";
    EXPECT_EQ(failed.last().status.rfind(expected, 0), 0u) << failed.last().status;
    for(const Report& r : failed.reports) EXPECT_NE(r.stage, 12) << "reported as done: " << r.status;

    const Boot again = boot();
    ASSERT_EQ(again.exit_status, 0) << again.output;
    EXPECT_EQ(again.last().stage, 12);
    EXPECT_FALSE(on_card(".update_session.json"));
    EXPECT_TRUE(read_host_file(flash_) == flash_done);
    EXPECT_EQ(diff(tree_done, tree("after")), "");
}

INSTANTIATE_TEST_SUITE_P(Card, UpdaterCardFault, ::testing::Values("bad block", "removed", "write protected"),
                         [](const auto& info) {
                             const std::string kind = info.param;
                             return kind == "bad block" ? "BadBlockInTheUnpack"
                                    : kind == "removed" ? "RemovedInTheFlashStage"
                                                        : "WriteProtected";
                         });

}  // namespace
