/*
 * Unpacks tar archives, built in memory or by outside tools, and checks the resulting files, the
 * log and the reported failures. Each test has a temporary directory with two sides: card, which
 * the device sees as /ext, and work, where host tools build archives and reference trees. A test
 * puts an archive on the card, unpacks it to /ext/out inside a simulated run, and then inspects
 * card/out from the host. The log buffer is shared by the process, so tests that look for a line
 * empty it beforehand.
 */
#include "tar_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "heatshrink_encoder.h"
#include "host_dir_storage.h"
#include "tar_fixture.h"
#include "yora_core.h"
#include "on_device.h"

namespace fs = std::filesystem;
using tar_fixture::Bytes;

namespace {

class TarArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tar_archive_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "card");
        fs::create_directories(dir_ / "work");
        // Throws away lines logged by earlier tests, which could otherwise satisfy a check in this
        // one.
        on_device_take_log();
    }
    void TearDown() override {
        fs::remove_all(dir_);
    }

    std::string work(const std::string& name) const { return (dir_ / "work" / name).string(); }
    fs::path card() const { return dir_ / "card"; }

    // Unpacks /ext/<archive> into /ext/out on a card with the given faults.
    bool unpack(const std::string& archive, TarOpenMode mode, HostDirStorageConfig config = {},
                tar_unpack_file_cb filter = nullptr, TarArchiveNameConverter converter = nullptr) {
        // Overwrites any root in the config, so callers set only the faults they want.
        config.root = card().string();
        // This storage belongs to the one call and is handed straight to the archive; it is not
        // the one that on_device_storage shares.
        Storage* storage = host_dir_storage_alloc(config);
        bool ok = false;
        on_device_run([&] {
            TarArchive* tar = tar_archive_alloc(storage);
            // The result combines both steps: false means that either the open or the unpack
            // failed. Tests that must tell them apart drive the archive themselves.
            ok = tar_archive_open(tar, ("/ext/" + archive).c_str(), mode);
            if (ok) {
                // The filter is set on the archive and must be in place before the unpack, while
                // the converter is an argument of the unpack itself.
                tar_archive_set_file_callback(tar, filter, nullptr);
                ok = tar_archive_unpack_to(tar, "/ext/out", converter);
            }
            // Freed after a failed open as well. The check below for open files therefore covers
            // the failure paths too.
            tar_archive_free(tar);
        });
        EXPECT_EQ(host_dir_storage_open_files(storage), 0) << "every file closed";
        host_dir_storage_free(storage);
        return ok;
    }

    void put_on_card(const std::string& name, const Bytes& data) {
        tar_fixture::write_file((card() / name).string(), data);
    }

    // A tree with nested folders, an empty file and a file of several copy blocks.
    void make_source_tree() {
        fs::create_directories(work("src/apps_assets/anim/frames"));
        fs::create_directories(work("src/empty_dir"));
        Bytes big(40000);
        // i * 7 alone repeats every 256 bytes, so a copy block written twice or in the wrong order
        // could go unnoticed. The i / 300 term makes such blocks differ.
        for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 7 + i / 300);
        tar_fixture::write_file(work("src/apps_assets/anim/frames/big.bin"), big);
        tar_fixture::write_file(work("src/apps_assets/anim/meta.txt"), Bytes(100, 'm'));
        tar_fixture::write_file(work("src/empty"), {});
        // One byte short of a 512 byte tar block, so a single byte of padding follows; an error in
        // skipping it would misplace the next header.
        tar_fixture::write_file(work("src/Manifest"), Bytes(511, 'x'));
        // Over 100 bytes, sharing their first 100: a reader that cuts names
        // there writes both into one file.
        fs::create_directories(work("src/" + long_dir()));
        tar_fixture::write_file(work("src/" + long_dir() + "/first.bin"), Bytes(1000, '1'));
        tar_fixture::write_file(work("src/" + long_dir() + "/second.bin"), Bytes(700, '2'));
    }
    // The folder path is 11 + 1 + 60 + 1 + 45 = 118 bytes. That is beyond the 100 byte name field,
    // yet ustar can still hold it by splitting at a slash into prefix and name.
    static std::string long_dir() { return "apps_assets/" + std::string(60, 'l') + "/" + std::string(45, 'm'); }

    std::string dir_s() const { return dir_.string(); }
    fs::path dir_;
};

// One way of making an archive, and the mode it is then opened with.
struct Maker {
    const char* what;
    const char* command;  // run in work/, makes work/a.tar from work/src
    TarOpenMode mode;
    bool heatshrink;      // compress a.tar with our encoder
};

TEST_F(TarArchiveTest, ExtractsWhatOutsideToolsPackExactlyAsTarDoes) {
    if (!tar_fixture::have_tool("tar") || !tar_fixture::have_tool("gzip") ||
        !tar_fixture::have_tool("python3") || !tar_fixture::have_tool("diff")) {
        GTEST_SKIP() << "needs GNU tar, gzip, python3 and diff (scripts/setup installs them)";
    }
    make_source_tree();
    // Each command leaves its result in a.tar, even when it is compressed. With -G, GNU headers
    // hold times where ustar has its name prefix, so a reader must not take them for part of a
    // name. The two-member row splits the tar at byte 5000, which is no multiple of 512: the
    // second gzip member continues in the middle of a tar block.
    const Maker makers[] = {
        {"GNU tar ustar", "tar --format=ustar -C src -cf a.tar .", TarOpenModeRead, false},
        {"GNU tar default, detected", "tar -C src -cf a.tar apps_assets empty_dir empty Manifest",
         TarOpenModeReadAuto, false},
        {"Python tarfile, detected",
         "python3 -c \"import tarfile; t=tarfile.open('a.tar','w'); t.add('src',arcname='.'); t.close()\"",
         TarOpenModeReadAuto, false},
        {"gzip", "tar --format=ustar -C src -cf a.tar . && gzip -9 -c a.tar > a.tgz && mv a.tgz a.tar",
         TarOpenModeReadGzip, false},
        {"gzip, detected", "tar -C src -czf a.tar .", TarOpenModeReadAuto, false},
        {"heatshrink", "tar --format=ustar -C src -cf a.tar .", TarOpenModeReadHeatshrink, true},
        {"heatshrink, detected", "tar --format=ustar -C src -cf a.tar .", TarOpenModeReadAuto, true},
        {"GNU tar, GNU format with times (-G)", "tar --format=gnu -G -C src -cf a.tar .", TarOpenModeRead, false},
        {"GNU tar pax", "tar --format=pax -C src -cf a.tar .", TarOpenModeRead, false},
        {"Python tarfile GNU_FORMAT",
         "python3 -c \"import tarfile; t=tarfile.open('a.tar','w',format=tarfile.GNU_FORMAT); "
         "t.add('src',arcname='.'); t.close()\"",
         TarOpenModeRead, false},
        {"Python tarfile PAX_FORMAT, gzip",
         "python3 -c \"import tarfile; t=tarfile.open('a.tar','w:gz',format=tarfile.PAX_FORMAT); "
         "t.add('src',arcname='.'); t.close()\"",
         TarOpenModeReadGzip, false},
        {"gzip, two members",
         "tar -C src -cf whole.tar . && head -c 5000 whole.tar | gzip -c > a.tar && "
         "tail -c +5001 whole.tar | gzip -c >> a.tar && gzip -t a.tar",
         TarOpenModeReadAuto, false},
    };
    for (const Maker& m : makers) {
        SCOPED_TRACE(m.what);
        // Both trees are cleared for each maker, because diff -r also reports files found on one
        // side only, and leftovers would hide files that were not extracted.
        fs::remove_all(card() / "out");
        fs::remove_all(work("expected"));
        fs::create_directories(work("expected"));
        ASSERT_EQ(tar_fixture::shell("cd '" + work("") + "' && " + m.command), 0);
        // The reference tree comes from tar itself and is made before the heatshrink step, as tar
        // reads gzip but not heatshrink.
        ASSERT_EQ(tar_fixture::shell("tar -C '" + work("expected") + "' -xf '" + work("a.tar") + "'"), 0);
        Bytes archive = tar_fixture::read_file(work("a.tar"));
        if (m.heatshrink) archive = heatshrink_encode_with_header(archive, 11, 4);
        put_on_card("a.tar", archive);
        EXPECT_TRUE(unpack("a.tar", m.mode));
        EXPECT_EQ(tar_fixture::shell("diff -r '" + work("expected") + "' '" + (card() / "out").string() + "'"), 0);
    }
}

// A name longer than the reader holds fails the unpack rather than being cut
// to a name the archive does not hold.
TEST_F(TarArchiveTest, FailsOnANameLongerThanTheReaderHolds) {
    if (!tar_fixture::have_tool("tar")) {
        GTEST_SKIP() << "needs GNU tar (scripts/setup installs it)";
    }
    // 120 + 1 + 135 = 256 bytes, the longest name that must work. The next one has 257 and must
    // fail.
    const std::string fits = std::string(120, 'a') + "/" + std::string(135, 'b');  // 256 bytes
    const std::string too_long = std::string(120, 'a') + "/" + std::string(136, 'c');
    fs::create_directories(work("src/" + std::string(120, 'a')));
    tar_fixture::write_file(work("src/" + fits), Bytes(10, 'f'));
    tar_fixture::write_file(work("src/" + too_long), Bytes(10, 'l'));
    // The two formats carry a long name in different ways, GNU in an extra entry and pax in an
    // extended header, so the limit is tested on both routes.
    for (const char* format : {"gnu", "pax"}) {
        SCOPED_TRACE(format);
        const std::string tar = std::string("tar --format=") + format + " -C '" + work("src") + "' -cf '" + work("a.tar") + "' ";
        ASSERT_EQ(tar_fixture::shell(tar + fits), 0);
        put_on_card("a.tar", tar_fixture::read_file(work("a.tar")));
        fs::remove_all(card() / "out");
        EXPECT_TRUE(unpack("a.tar", TarOpenModeRead));
        EXPECT_TRUE(fs::exists(card() / "out" / fits));

        ASSERT_EQ(tar_fixture::shell(tar + too_long), 0);
        put_on_card("a.tar", tar_fixture::read_file(work("a.tar")));
        fs::remove_all(card() / "out");
        // Drops the log of the good unpack, so the error line found below belongs to the bad one.
        on_device_take_log();
        EXPECT_FALSE(unpack("a.tar", TarOpenModeRead));
        EXPECT_TRUE(on_device_logged(on_device_take_log(), "E [TarArch] Archive read failed: name too long"));
        // Only the file was packed, not its folder, so the folder would exist here only if the
        // reader had begun to extract under some cut name.
        EXPECT_FALSE(fs::exists(card() / "out" / std::string(120, 'a')));
    }
}

// gzip -t is the judge of each damaged archive: the unpack must fail where
// it does.
TEST_F(TarArchiveTest, FailsOnAGzipStreamWhoseTrailerDoesNotCheckOut) {
    if (!tar_fixture::have_tool("tar") || !tar_fixture::have_tool("gzip")) {
        GTEST_SKIP() << "needs GNU tar and gzip (scripts/setup installs them)";
    }
    // Noise does not compress, so gzip stores it and a flipped bit in it still
    // inflates: only the CRC-32 in the trailer tells.
    fs::create_directories(work("src"));
    Bytes noise(20000);
    uint32_t x = 1;
    // Takes the top byte of each generator step, since the low bits of such a generator repeat
    // after a short period. The fixed start value makes the data the same in every run.
    for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    tar_fixture::write_file(work("src/noise.bin"), noise);
    ASSERT_EQ(tar_fixture::shell("tar -C '" + work("src") + "' -czf '" + work("a.tgz") + "' noise.bin"), 0);
    const Bytes good = tar_fixture::read_file(work("a.tgz"));
    struct Case {
        const char* what;
        Bytes archive;
    };
    Bytes flipped = good;
    // The noise makes up nearly the whole archive, so its middle byte lies within the noise.
    flipped[flipped.size() / 2] ^= 0x10;
    // A gzip trailer has 8 bytes, the CRC-32 and then the length, 4 bytes each. Dropping 4 leaves
    // the CRC without the length.
    Bytes no_trailer(good.begin(), good.end() - 8);
    Bytes half_trailer(good.begin(), good.end() - 4);
    Bytes wrong_length = good;
    // The length is stored low byte first, so this changes it by one and leaves the CRC as it was.
    wrong_length[wrong_length.size() - 4] ^= 1;
    Bytes garbage_after = good;
    garbage_after.insert(garbage_after.end(), {'j', 'u', 'n', 'k', ' ', 'd', 'a', 't', 'a'});
    const Case cases[] = {
        {"bit flip in stored data", flipped},
        {"cut before the trailer", no_trailer},
        {"cut inside the trailer", half_trailer},
        {"wrong length in the trailer", wrong_length},
        {"bytes after the member that are no gzip member", garbage_after},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tar_fixture::write_file(work("bad.tgz"), c.archive);
        // Confirms that the damage is real in gzip's eyes before the unpack is held to the same
        // verdict.
        ASSERT_NE(tar_fixture::shell("gzip -t '" + work("bad.tgz") + "' 2>/dev/null"), 0) << "gzip -t accepts it";
        for (TarOpenMode mode : {TarOpenModeReadGzip, TarOpenModeReadAuto}) {
            put_on_card("a.tgz", c.archive);
            EXPECT_FALSE(unpack("a.tgz", mode));
        }
    }
    // The undamaged archive must still unpack; otherwise the failures above could have a cause
    // other than the damage.
    put_on_card("a.tgz", good);
    EXPECT_TRUE(unpack("a.tgz", TarOpenModeReadGzip));
    EXPECT_EQ(tar_fixture::read_file((card() / "out/noise.bin").string()), noise);
}

// A file whose entry fails part way is removed, so nothing that looks
// installed is left of it; entries before it stay.
TEST_F(TarArchiveTest, RemovesTheFileOfAnEntryThatFailsPartWay) {
    std::string noise(40000, '\0');
    uint32_t x = 7;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    // Entry "a" takes 512 for its header and 3000 bytes padded to 3072, in all 3584. The header of
    // "b" follows, so its data starts at 3584 + 512, and the cuts below keep 100 or 30000 of its
    // 40000 bytes.
    const Bytes whole = tar_fixture::concat({tar_fixture::entry("a", std::string(3000, 'a')),
                                             tar_fixture::entry("b", noise), tar_fixture::end_blocks()});
    const Bytes cut_in_first_block(whole.begin(), whole.begin() + 3584 + 512 + 100);
    const Bytes cut_later(whole.begin(), whole.begin() + 3584 + 512 + 30000);
    const Bytes gz = tar_fixture::gzip(whole);
    // Noise hardly shrinks, so the last 5000 compressed bytes reach well back into the data of
    // "b", while "a" stays complete.
    const Bytes gz_cut_later(gz.begin(), gz.end() - 5000);
    struct Case {
        const char* what;
        Bytes archive;
        TarOpenMode mode;
    };
    const Case cases[] = {
        {"plain, cut in the first copy block", cut_in_first_block, TarOpenModeRead},
        {"plain, cut after a written block", cut_later, TarOpenModeRead},
        {"gzip, cut after a written block", gz_cut_later, TarOpenModeReadGzip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(card() / "out");
        put_on_card("a.tar", c.archive);
        EXPECT_FALSE(unpack("a.tar", c.mode));
        // Shows that the unpack got past the first entry, and so failed in "b" and not at the
        // start.
        EXPECT_EQ(fs::file_size(card() / "out/a"), 3000u);
        EXPECT_FALSE(fs::exists(card() / "out/b"));
    }
    // An older copy of the file is overwritten by the entry, then removed too.
    fs::remove_all(card() / "out");
    fs::create_directories(card() / "out");
    put_on_card("out/b", Bytes(10, 'o'));
    // The cut comes after data has been written, so the old ten bytes are already gone when the
    // entry fails, and there is no earlier file to keep.
    put_on_card("a.tar", cut_later);
    EXPECT_FALSE(unpack("a.tar", TarOpenModeRead));
    EXPECT_FALSE(fs::exists(card() / "out/b"));
}

TEST_F(TarArchiveTest, DetectionLogsWhatItFound) {
    struct Case {
        Bytes archive;
        const char* log;
    };
    const Bytes plain = tar_fixture::concat({tar_fixture::entry("f", "1"), tar_fixture::end_blocks()});
    Bytes v7 = plain;
    // Clears the 8 bytes of magic and version. The checksum covers the entire header, so it has to
    // be computed again or the entry would be refused for that reason.
    std::fill(v7.begin() + 257, v7.begin() + 265, 0);  // no ustar magic
    tar_fixture::fix_checksum(v7);
    const Case cases[] = {
        {plain, "Tarball detected"},
        {v7, "File format cannot be recognized, assuming TAR"},
        {heatshrink_encode_with_header(plain, 8, 4), "Heatshrink detected"},
    };
    for (const Case& c : cases) {
        fs::remove_all(card() / "out");
        put_on_card("a.tar", c.archive);
        // Emptied for each case, so that only the detection in this unpack can supply the line.
        on_device_take_log();
        EXPECT_TRUE(unpack("a.tar", TarOpenModeReadAuto)) << c.log;
        EXPECT_TRUE(on_device_logged(on_device_take_log(), c.log)) << c.log;
        EXPECT_TRUE(fs::exists(card() / "out/f")) << c.log;
    }
}

TEST_F(TarArchiveTest, SkipsUnsupportedAndFilteredEntriesAndConvertsNames) {
    // The root folder "/" and the link must not stop the unpack. The entry in deep/er comes
    // without entries for its folders, which the unpack has to create, and the "." parts of
    // "./dot/./x" have to vanish.
    put_on_card("a.tar", tar_fixture::concat({
                             tar_fixture::entry("/", "", '5'),
                             tar_fixture::entry("link", "", '2'),
                             tar_fixture::entry("deep/er/file.txt", "keep"),
                             tar_fixture::entry("skip.me", "no"),
                             tar_fixture::entry("./dot/./x", "dot"),
                             tar_fixture::end_blocks(),
                         }));
    // Returning false skips the entry, and the unpack as a whole still succeeds.
    auto filter = [](const char* name, bool, void*) { return std::string(name) != "skip.me"; };
    // The converter changes the name in place; a name it leaves alone is used as it is.
    auto converter = [](YoraString* name) {
        if (yora_string_cmp_str(name, "deep/er/file.txt") == 0) yora_string_set_str(name, "deep/er/renamed.txt");
    };
    ASSERT_TRUE(unpack("a.tar", TarOpenModeRead, {}, filter, converter));
    const auto log = on_device_take_log();
    EXPECT_TRUE(on_device_logged(log, "not extracting unsupported type \"link\""));
    EXPECT_TRUE(on_device_logged(log, "filter: skipping entry \"skip.me\""));
    EXPECT_EQ(tar_fixture::read_file((card() / "out/deep/er/renamed.txt").string()), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(fs::exists(card() / "out/skip.me"));
    EXPECT_FALSE(fs::exists(card() / "out/link"));
    EXPECT_TRUE(fs::exists(card() / "out/dot/x"));
}

TEST_F(TarArchiveTest, RefusesNamesThatLeaveTheDestination) {
    // A blank before ".." would be trimmed by the join, and "\\" separates
    // names on the card as "/" does.
    for (const char* name : {"../evil", "/ext/evil", "a/../../evil", "..", "sub/..", " ../evil", "\t../evil",
                             "..\\evil", "a\\..\\..\\evil", "\\ext\\evil"}) {
        // Tried as a file and as a folder entry, since each type creates something under the name.
        for (char type : {'0', '5'}) {
            SCOPED_TRACE(std::string(name) + " type " + type);
            fs::remove_all(card() / "out");
            put_on_card("a.tar", tar_fixture::concat({tar_fixture::entry(name, "x", type), tar_fixture::end_blocks()}));
            EXPECT_FALSE(unpack("a.tar", TarOpenModeRead));
            // One level above /ext/out is card/evil. The last check looks one level higher still,
            // outside the card.
            EXPECT_FALSE(fs::exists(card() / "evil"));
            EXPECT_FALSE(fs::exists(card() / "ext"));
            EXPECT_FALSE(fs::exists(dir_ / "evil"));
        }
    }
}

TEST_F(TarArchiveTest, FailsWhenTheCardFillsOrACloseFails) {
    // The two files hold 3000 + 40000 = 43000 bytes, which is the exact room the last row gives.
    // The archive on the card is larger than that by itself, with 45568 bytes, so the limit must
    // count only what the unpack stores.
    put_on_card("a.tar", tar_fixture::concat({tar_fixture::entry("a", std::string(3000, 'a')),
                                              tar_fixture::entry("b", std::string(40000, 'b')),
                                              tar_fixture::end_blocks()}));
    // Room for everything, or running out part way through "b" or in its very
    // last write, which stores some bytes and leaves nothing after it to fail.
    const struct {
        uint64_t capacity;
        bool ok;
    } rooms[] = {{3000 + 20000, false}, {43000 - 10, false}, {43000, true}};
    for (const auto& room : rooms) {
        SCOPED_TRACE(room.capacity);
        fs::remove_all(card() / "out");
        HostDirStorageConfig config;
        config.capacity = room.capacity;
        // The row with 10 bytes too few fails in the last write of "b". Success has to depend on
        // how many bytes were stored, as no later write would reveal the shortage.
        EXPECT_EQ(unpack("a.tar", TarOpenModeRead, config), room.ok);
        EXPECT_EQ(fs::file_size(card() / "out/a"), 3000u) << "entries before the failure stay";
        EXPECT_EQ(fs::exists(card() / "out/b"), room.ok) << "a file not wholly written is removed";
    }

    HostDirStorageConfig bad_close;
    // The writes themselves succeed here and only the close reports an error, so the unpack must
    // check the result of the close as well.
    bad_close.fail_close_after_write = true;
    fs::remove_all(card() / "out");
    EXPECT_FALSE(unpack("a.tar", TarOpenModeRead, bad_close));
    EXPECT_FALSE(fs::exists(card() / "out/a")) << "a file whose close failed is removed";
}

TEST_F(TarArchiveTest, RefusesBrokenArchivesAndHeaders) {
    const Bytes plain = tar_fixture::concat({tar_fixture::entry("f", std::string(700, 'f')), tar_fixture::end_blocks()});
    struct Case {
        const char* what;
        Bytes archive;
        TarOpenMode mode;
        // Whether the open already succeeds. When it does, the unpack has to be the step that
        // fails.
        bool opens;
    };
    // Complete except for the zero blocks that end an archive, so the reader runs into the end of
    // the file where it expects a header.
    Bytes no_end = tar_fixture::entry("f", "data");
    Bytes window3 = heatshrink_encode_with_header(plain, 8, 4);
    // Byte 5 of the header holds the window size in bits. 3 is below the 4 that heatshrink accepts
    // as its least, so the open must refuse it.
    window3[5] = 3;
    Bytes truncated_hs = heatshrink_encode_with_header(plain, 8, 4);
    // Half of the data is gone but the header is still there, so the open works and the shortage
    // shows during the unpack.
    truncated_hs.resize(truncated_hs.size() / 2);
    // The wrong format shows at different times: a missing heatshrink magic fails the open, while
    // data that is not gzip passes the open and fails once it is read.
    const Case cases[] = {
        {"no end-of-archive block", no_end, TarOpenModeRead, true},
        {"heatshrink window of 3 bits", window3, TarOpenModeReadHeatshrink, false},
        {"no heatshrink magic", plain, TarOpenModeReadHeatshrink, false},
        {"heatshrink data cut short", truncated_hs, TarOpenModeReadHeatshrink, true},
        {"not gzip", plain, TarOpenModeReadGzip, true},
        {"unknown mode", plain, static_cast<TarOpenMode>('x'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_on_card("a.tar", c.archive);
        Storage* storage = host_dir_storage_alloc({card().string()});
        on_device_run([&] {
            // Drives the archive directly instead of through unpack(), whose single result cannot
            // show which step failed.
            TarArchive* tar = tar_archive_alloc(storage);
            const bool opened = tar_archive_open(tar, "/ext/a.tar", c.mode);
            EXPECT_EQ(opened, c.opens);
            if (opened) {
                EXPECT_FALSE(tar_archive_unpack_to(tar, "/ext/out", nullptr));
            }
            tar_archive_free(tar);
        });
        EXPECT_EQ(host_dir_storage_open_files(storage), 0);
        host_dir_storage_free(storage);
    }
    Storage* storage = host_dir_storage_alloc({card().string()});
    // Empties the log of the cases above before the missing file is tried.
    on_device_take_log();
    on_device_run([&] {
        TarArchive* tar = tar_archive_alloc(storage);
        EXPECT_FALSE(tar_archive_open(tar, "/ext/missing.tar", TarOpenModeReadAuto));
        tar_archive_free(tar);
    });
    EXPECT_TRUE(on_device_logged(on_device_take_log(), "E [TarArch] Cannot open file: /ext/missing.tar"));
    host_dir_storage_free(storage);
}

TEST_F(TarArchiveTest, ReportsProgressOnTheArchiveFile) {
    put_on_card("a.tar", tar_fixture::concat({tar_fixture::entry("f", std::string(5000, 'f')), tar_fixture::end_blocks()}));
    Storage* storage = host_dir_storage_alloc({card().string()});
    on_device_run([&] {
        TarArchive* tar = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(tar, "/ext/a.tar", TarOpenModeRead));
        // Starting at -1 shows that the call really fills in both values, as neither 0 nor the
        // total can be left over.
        int32_t processed = -1, total = -1;
        EXPECT_TRUE(tar_archive_get_read_progress(tar, &processed, &total));
        EXPECT_EQ(processed, 0);
        // Header 512, data 5000 padded to ten blocks of 512 = 5120, and 1024 of end blocks: 6656,
        // the size of the archive file.
        EXPECT_EQ(total, 512 + 5120 + 1024);
        EXPECT_TRUE(tar_archive_unpack_to(tar, "/ext/out", nullptr));
        // The total may be left out by passing null.
        EXPECT_TRUE(tar_archive_get_read_progress(tar, &processed, nullptr));
        // The header and data must have been read by now, 5632 bytes. How much of the end blocks
        // the reader takes in is left open.
        EXPECT_GE(processed, 512 + 5120);
        tar_archive_free(tar);
    });
    // Freed only after the run, because the archive uses the storage until it is freed itself.
    host_dir_storage_free(storage);
}

}  // namespace
