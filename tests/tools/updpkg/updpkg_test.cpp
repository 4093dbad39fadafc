// updpkg run as a user runs it on FAT32 cards made with sfdisk and mkfs.fat;
// what it writes is read back with mtools, dfu-util's tools, GNU tar and
// Python, and installed by one updater boot (tests/support/updater_boot).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "card_image_fixture.h"
#include "dfuse_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBase = 0x08000000;
constexpr uint32_t kPage = 8192;
constexpr uint32_t kFlashSize = 4u << 20;

std::string quote(const std::string& s) { return "'" + s + "'"; }

std::string hex(uint32_t x) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", x);
    return b;
}

std::string text_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Updpkg : public ::testing::Test {
protected:
    void SetUp() override {
        std::string missing = card_tools_missing({"sfdisk", "mkfs.fat", "mcopy", "mdir", "tar", "diff", "cmp", "python3"});
        if(missing.empty()) missing = dfuse_tools_missing();
        if(!missing.empty()) GTEST_SKIP() << "needs " << missing << " (scripts/setup installs them)";
        dir_ = card_scratch_path("updpkg");
        fs::create_directories(dir_);
        image_ = dir_ + "/card.img";
        std::string out;
        ASSERT_TRUE(card_image_build(image_, 2048 + 0x80000 + 0x20000, {{0x80000, CardFs::Fat32}, {0, CardFs::Fat32}},
                                     &out))
            << out;
        target_ = card_mtools_target(image_, 2);
    }
    void TearDown() override {
        if(!dir_.empty()) fs::remove_all(dir_);
    }

    void sh(const std::string& command, std::string* output = nullptr) {
        std::string out;
        ASSERT_EQ(card_run(command, &out), 0) << command << "\n" << out;
        if(output) *output = out;
    }
    int updpkg(const std::string& args, std::string* output) {
        return card_run(std::string(UPDPKG) + " --card " + quote(image_) + " " + args, output);
    }
    // A file of the card's /ext copied out with mtools.
    std::string card_file(const std::string& path) {
        const std::string out = dir_ + "/out_" + fs::path(path).filename().string();
        fs::remove(out);
        sh("mcopy -n -i " + target_ + " ::" + path + " " + quote(out));
        return out;
    }
    bool on_card(const std::string& path) { return card_run("mdir -b -i " + target_ + " ::" + path) == 0; }
    std::string python(const std::string& script, const std::string& args) {
        std::ofstream(dir_ + "/check.py") << script;
        std::string out;
        EXPECT_EQ(card_run("python3 " + quote(dir_ + "/check.py") + " " + args, &out), 0) << out;
        return out;
    }

    // A resources folder: nested folders, an empty one, a name longer than a
    // plain tar header holds, and a file that is not text.
    std::string make_resources() {
        const std::string res = dir_ + "/resources";
        const std::string long_dir = "apps_assets/fonts/a_folder_whose_name_is_long_enough";
        fs::create_directories(res + "/" + long_dir);
        fs::create_directories(res + "/apps_assets/empty");
        std::ofstream(res + "/apps_assets/top.txt") << "top";
        std::ofstream(res + "/" + long_dir + "/a_font_with_a_long_name_so_that_the_path_needs_the_prefix_field.font")
            << "long";
        write_host_file(res + "/apps_assets/image.bin", dfuse_pattern(5000, 9));
        return res;
    }

    std::string dir_, image_, target_;
};

TEST_F(Updpkg, APackageOfEveryComponentInstallsThroughOneUpdaterBoot) {
    const std::vector<uint8_t> low = dfuse_pattern(20000, 1), top = dfuse_pattern(2 * kPage, 2);
    write_host_file(dir_ + "/low.bin", low);
    write_host_file(dir_ + "/top.bin", top);  // ends on the flash's last byte
    write_host_file(dir_ + "/radio.rps", dfuse_pattern(6000, 3));
    write_host_file(dir_ + "/m4.rps", dfuse_pattern(3000, 4));
    const std::string res = make_resources();
    std::string out;
    ASSERT_EQ(updpkg("--bin " + dir_ + "/low.bin@" + hex(kBase + 3 * kPage) + " --bin " + dir_ + "/top.bin@" +
                         hex(kBase + kFlashSize - 2 * kPage) + " --radio-stack " + dir_ + "/radio.rps --coprocessor-fw " +
                         dir_ + "/m4.rps --resources " + res,
                     &out),
              0)
        << out;
    // Flash that is not erased, so a page the update has no business with shows if touched.
    std::vector<uint8_t> flash(kFlashSize);
    for(size_t i = 0; i < flash.size(); ++i) flash[i] = uint8_t((i * 131) >> 5);
    write_host_file(dir_ + "/flash.bin", flash);
    write_host_file(dir_ + "/flash_before.bin", flash);
    const std::string dfu = card_file("/update/firmware.dfu");

    fs::create_directories(dir_ + "/coprocessor");
    fs::create_directories(dir_ + "/installed");
    sh(std::string(UPDATER_BOOT) + " --card " + quote(image_) + " --flash " + quote(dir_ + "/flash.bin") +
           " --coprocessor-images " + quote(dir_ + "/coprocessor") + " --coproc-dir " + quote(dir_ + "/installed"),
       &out);
    EXPECT_NE(out.find("end restarted"), std::string::npos) << out;

    sh(std::string("python3 ") + DFUSE_EXPECTED_FLASH + " " + quote(dfu) + " " + quote(dir_ + "/flash_before.bin") +
       " " + quote(dir_ + "/flash_expected.bin"));
    sh("cmp " + quote(dir_ + "/flash_expected.bin") + " " + quote(dir_ + "/flash.bin"));
    EXPECT_EQ(read_host_file(dir_ + "/flash.bin")[3 * kPage + 19999], low[19999]);
    // Named by what they were and the order they came in: the radio stack first.
    for(const auto& [got, file] : std::map<std::string, std::string>{{"stack-0.rps", "radio.rps"}, {"firmware-1.rps", "m4.rps"}}) {
        std::string listing;
        sh("ls " + quote(dir_ + "/coprocessor"), &listing);
        const std::string received = dir_ + "/coprocessor/" + got;
        ASSERT_TRUE(fs::exists(received)) << "co-processor images: " << listing;
        sh("cmp " + quote(received) + " " + quote(dir_ + "/" + file));
    }
    // What the co-processor installed, under the names the simulator keeps.
    sh("cmp " + quote(dir_ + "/installed/nwp.rps") + " " + quote(dir_ + "/radio.rps"));
    sh("cmp " + quote(dir_ + "/installed/m4.rps") + " " + quote(dir_ + "/m4.rps"));

    // The card: the resources folder plus the archive's Manifest, next to the
    // package and the pointer; the session file went with the success.
    fs::create_directories(dir_ + "/after");
    sh("mcopy -s -n -i " + target_ + " '::*' " + quote(dir_ + "/after"));
    std::string difference;
    card_run("diff -r -x Manifest -x update -x .sys_update.txt " + quote(res) + " " + quote(dir_ + "/after"), &difference);
    EXPECT_EQ(difference, "");
    EXPECT_FALSE(on_card(".update_session.json"));
    EXPECT_NE(text_of(dir_ + "/after/Manifest").find("F:"), std::string::npos);
}

// An independent reading of a DfuSe file: the prefix's size, the suffix's
// identifiers and CRC, and each element as "address size crc32".
constexpr const char* kDfuseElements = R"(
import struct, sys, zlib
f = open(sys.argv[1], "rb").read()
sig, version, size, targets = struct.unpack_from("<5sBIB", f, 0)
assert sig == b"DfuSe" and version == 1 and size == len(f) - 16, (sig, version, size, len(f))
device, product, vendor, dfu, ufd, length, crc = struct.unpack_from("<HHHH3sBI", f, len(f) - 16)
assert (vendor, product, device, dfu, ufd, length) == (0x0483, 0xDF11, 0xFFFF, 0x011A, b"UFD", 16)
assert crc == zlib.crc32(f[:-4]) ^ 0xFFFFFFFF
at = 11
for _ in range(targets):
    assert f[at:at + 6] == b"Target"
    (count,) = struct.unpack_from("<I", f, at + 270)
    at += 274
    for _ in range(count):
        address, n = struct.unpack_from("<II", f, at)
        print("0x%08X %d %08x" % (address, n, zlib.crc32(f[at + 8:at + 8 + n])))
        at += 8 + n
assert at == len(f) - 16
)";

TEST_F(Updpkg, TheDfuseFileIsReadBackByDfuUtilAndPython) {
    // Given as a DfuSe file of two targets made by dfuse-pack, written anew as one.
    const std::vector<DfuseElement> elements = {
        {kBase, dfuse_pattern(3 * kPage + 5, 1), 0}, {kBase + 64 * kPage, dfuse_pattern(100, 2), 0},
        {kBase + 8 * kPage, dfuse_pattern(kPage, 3), 1}};
    write_host_file(dir_ + "/in.dfu", dfuse_fixture_build(dir_, elements));
    std::string out;
    ASSERT_EQ(updpkg("--dfu " + dir_ + "/in.dfu", &out), 0) << out;
    const std::string dfu = card_file("/update/firmware.dfu");
    EXPECT_TRUE(dfuse_suffix_check_accepts(dir_, read_host_file(dfu)));

    std::string expected;
    for(const DfuseElement& e : elements) {
        char line[64];
        std::snprintf(line, sizeof line, "%s %zu %08lx\n", hex(e.address).c_str(), e.data.size(),
                      crc32(0, e.data.data(), uInt(e.data.size())));
        expected += line;
    }
    EXPECT_EQ(python(kDfuseElements, quote(dfu)), expected);

    fs::create_directories(dir_ + "/dump");
    sh("cd " + quote(dir_ + "/dump") + " && cp " + quote(dfu) + " fw.dfu && dfuse-pack -d fw.dfu");
    for(size_t i = 0; i < elements.size(); ++i)
        EXPECT_EQ(read_host_file(dir_ + "/dump/fw.dfu.target0.image" + std::to_string(i) + ".bin"), elements[i].data)
            << "element " << i;
}

// What the device reads before any stage: the pointer as bare text, the
// manifest (version, target, the stage file's CRC-32, paths relative to it),
// the session's four choices, and the archive's Manifest (every folder before
// what it holds, every file with its MD5 and size, the archive's own entries).
constexpr const char* kPackageCheck = R"(
import hashlib, json, os, sys, tarfile, zlib
pointer, manifest, session, folder, stage, tarpath = sys.argv[1:7]
assert open(pointer, "rb").read() == b"/ext/update/v2/update.json", open(pointer, "rb").read()
m = json.load(open(manifest))
assert m["version"] == 1 and m["target"] == 21 and m["update_name"] == "spring", m
assert m["updater_stage_crc32"] == zlib.crc32(open(stage, "rb").read()), m
assert m["updater_stage"] == "stage.bin" and m["updater_resources"] == "resources.tar", m
assert m["updater_sil_fw"] == "coprocessor_fw.rps" and "updater_dfu" not in m and "updater_sil_radio_fw" not in m, m
s = json.load(open(session))
assert s == {"do_update_u5_firmware": False, "do_update_917_firmware": True,
             "do_update_917_radio_stack": True, "do_update_resources": False}, s
t = tarfile.open(tarpath)
names = t.getnames()
assert names[0] == "Manifest", names
lines = t.extractfile("Manifest").read().decode().splitlines()
assert lines[0] == "V:0" and lines[1] == "T:1700000000", lines[:2]
seen = set()
listed = set()
for line in lines[2:]:
    kind, rest = line.split(":", 1)
    if kind == "D":
        path = rest
        assert os.path.isdir(os.path.join(folder, path)), line
    else:
        digest, size, path = rest.split(":", 2)
        data = open(os.path.join(folder, path), "rb").read()
        assert digest == hashlib.md5(data).hexdigest() and int(size) == len(data), line
        assert t.extractfile(path).read() == data, path
    parent = os.path.dirname(path)
    assert parent == "" or parent in seen, "parent after child: " + line
    seen.add(path)
    listed.add(path)
walked = set()
for root, dirs, files in os.walk(folder):
    for n in dirs + files:
        walked.add(os.path.relpath(os.path.join(root, n), folder))
assert walked == listed, (walked ^ listed)
assert set(names[1:]) == listed, set(names[1:]) ^ listed
)";

TEST_F(Updpkg, PointerManifestSessionAndArchiveAreWhatTheDeviceReads) {
    write_host_file(dir_ + "/m4.rps", dfuse_pattern(300, 4));
    write_host_file(dir_ + "/stage_in.bin", dfuse_pattern(7000, 5));
    write_host_file(dir_ + "/app.bin", dfuse_pattern(100, 6));
    const std::string res = make_resources();
    std::string out;
    // The firmware and resources are in the package but not chosen for this session.
    ASSERT_EQ(updpkg("--dir /update/v2 --name spring --timestamp 1700000000 --stage " + dir_ + "/stage_in.bin" +
                         " --coprocessor-fw " + dir_ + "/m4.rps --resources " + res +
                         " --skip-firmware --skip-resources",
                     &out),
              0)
        << out;
    const std::string manifest = card_file("/update/v2/update.json");
    python(kPackageCheck, quote(card_file("/.sys_update.txt")) + " " + quote(manifest) + " " +
                              quote(card_file("/.update_session.json")) + " " + quote(res) + " " +
                              quote(card_file("/update/v2/stage.bin")) + " " +
                              quote(card_file("/update/v2/resources.tar")));
    EXPECT_EQ(read_host_file(card_file("/update/v2/stage.bin")), read_host_file(dir_ + "/stage_in.bin"));
    // GNU tar reads the archive as well.
    sh("tar -tf " + quote(card_file("/update/v2/resources.tar")));
}

// Bad input: a clear message, a failure status, and the card image byte for
// byte as it was (here holding an earlier package), with nothing left beside it.
TEST_F(Updpkg, BadInputLeavesTheCardImageAsItWas) {
    write_host_file(dir_ + "/app.bin", dfuse_pattern(3 * kPage, 1));
    std::string out;
    ASSERT_EQ(updpkg("--bin " + dir_ + "/app.bin@" + hex(kBase), &out), 0) << out;
    write_host_file(dir_ + "/in.dfu", dfuse_fixture_build(dir_, {{kBase, dfuse_pattern(kPage, 2)}}));
    std::vector<uint8_t> damaged = read_host_file(dir_ + "/in.dfu");
    damaged[11 + 274 + 8 + 100] ^= 1;
    write_host_file(dir_ + "/damaged.dfu", damaged);
    fs::create_directories(dir_ + "/evil");
    sh("cd " + quote(dir_ + "/evil") + " && echo x > x && python3 -c \"import tarfile; t = tarfile.open('evil.tar', 'w', "
       "format=tarfile.USTAR_FORMAT); t.add('x', arcname='../outside'); t.close()\"");
    // Bigger than the 64 MiB data partition, yet cheap: a sparse file.
    sh("truncate -s 70M " + quote(dir_ + "/huge.rps"));
    const std::string app = dir_ + "/app.bin";
    struct Case {
        std::string args, message;
    } cases[] = {
        {"--bin " + dir_ + "/nothing.bin@" + hex(kBase), "nothing.bin: no such file"},
        {"--resources " + dir_ + "/no_folder", "no_folder"},
        {"--bin " + app + "@0x20000000", "lies outside the internal flash"},
        {"--bin " + app + "@" + hex(kBase + kFlashSize - 2 * kPage), "lies outside the internal flash"},
        {"--bin " + app + "@" + hex(kBase - kPage), "lies outside the internal flash"},
        {"--bin " + app + "@" + hex(kBase + 100), "not on an 8 KiB page boundary"},
        {"--bin " + app + "@" + hex(kBase) + " --bin " + app + "@" + hex(kBase + 2 * kPage), "overlap"},
        {"--dfu " + dir_ + "/damaged.dfu", "CRC does not match"},
        {"--dfu " + app, "not a DfuSe file"},
        {"--resources " + dir_ + "/evil/evil.tar", "outside the resources folder"},
        {"--radio-stack " + dir_ + "/huge.rps", "does not fit"},
        {"--dir /update/../x", "--dir"},
        {"--bogus", "unknown option"},
    };
    sh("cp --sparse=always " + quote(image_) + " " + quote(dir_ + "/before.img"));
    for(const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_NE(updpkg(c.args, &out), 0) << out;
        EXPECT_NE(out.find("updpkg: "), std::string::npos) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(card_run("cmp " + quote(image_) + " " + quote(dir_ + "/before.img")), 0);
        EXPECT_FALSE(fs::exists(image_ + ".updpkg"));
    }
}

}  // namespace
