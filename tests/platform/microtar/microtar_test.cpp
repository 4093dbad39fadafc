/*
 * Runs the tar reader over archives held in memory, either built by the fixture or written by GNU
 * tar, and checks names, types, data and error results. Most tests pass a MemoryStream to list(),
 * which rewinds, then reads a header, the data and moves on for each entry until a call fails.
 * That last result is what the tests compare, so a well-formed archive ends in MTAR_ENULLRECORD,
 * not in MTAR_ESUCCESS. The operations find the archive through tar->stream, so the MemoryStream
 * must outlive the reader.
 */
#include "microtar.h"
#include "tar_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

namespace {

using tar_fixture::Bytes;

// An archive in memory behind the reader's stream operations.
struct MemoryStream {
    Bytes data;
    size_t pos = 0;
    int seeks = 0;
    bool closed = false;
};

// All or nothing: a read that would pass the end fails and leaves the position alone. Asking a
// 100-byte archive for a 512-byte header therefore gives MTAR_EREADFAIL, not a partial block.
int mem_read(mtar_t* tar, void* out, unsigned size) {
    auto* s = static_cast<MemoryStream*>(tar->stream);
    if (s->pos + size > s->data.size()) {
        return MTAR_EREADFAIL;
    }
    std::memcpy(out, s->data.data() + s->pos, size);
    s->pos += size;
    return MTAR_ESUCCESS;
}
// The reader has no reason to write, so an attempt fails.
int mem_write(mtar_t*, const void*, unsigned) { return MTAR_EWRITEFAIL; }
int mem_seek(mtar_t* tar, unsigned offset) {
    auto* s = static_cast<MemoryStream*>(tar->stream);
    s->seeks++;
    // An offset equal to the size is accepted; it is the next read that then fails.
    if (offset > s->data.size()) {
        return MTAR_ESEEKFAIL;
    }
    s->pos = offset;
    return MTAR_ESUCCESS;
}
int mem_close(mtar_t* tar) {
    static_cast<MemoryStream*>(tar->stream)->closed = true;
    return MTAR_ESUCCESS;
}
// Positional initialization, so the order must match the fields of mtar_ops_t.
constexpr mtar_ops_t kMemoryOps = {mem_read, mem_write, mem_seek, mem_close};

struct Entry {
    std::string name;
    uint32_t type;
    std::string data;
};

// Walks the whole archive; returns the final reader result.
int list(MemoryStream& stream, std::vector<Entry>& entries) {
    mtar_t tar;
    mtar_init(&tar, &kMemoryOps, &stream);
    int err = mtar_rewind(&tar);
    mtar_header_t h;
    // Both calls store into err, so the loop keeps the result of whichever failed: the step to the
    // next entry or the header read.
    while (err == MTAR_ESUCCESS && (err = mtar_read_header(&tar, &h)) == MTAR_ESUCCESS) {
        std::string data(h.size, '\0');
        if (h.type == MTAR_TREG && h.size > 0) {
            // Two reads, so that data reads continue where the last one stopped.
            const unsigned first = h.size / 2;
            // A size of 5 is read as 2 and 3 bytes. A size of 1 gives 0 and 1, so a read of zero
            // bytes has to succeed too.
            EXPECT_EQ(mtar_read_data(&tar, data.data(), first), MTAR_ESUCCESS);
            EXPECT_EQ(mtar_read_data(&tar, data.data() + first, h.size - first), MTAR_ESUCCESS);
            EXPECT_EQ(mtar_read_data(&tar, data.data(), 1), MTAR_EREADFAIL) << "past the entry";
        }
        // The name is copied because h is reused for the next header. Data is kept for regular
        // files alone; other types get an empty string even if their header gives a size.
        entries.push_back({h.name, h.type, h.type == MTAR_TREG ? data : ""});
        err = mtar_next(&tar);
    }
    mtar_close(&tar);
    EXPECT_TRUE(stream.closed);
    return err;
}

TEST(Microtar, ReadsEntriesTheFixtureBuilds) {
    // With "/file" the full name has 125 characters, more than the 100-byte name field holds, so
    // the directory goes into the prefix field.
    const std::string long_dir(120, 'd');
    // The 512 bytes of the fourth entry fill one block exactly, so the reader must not skip a
    // padding block after them. The last entry is put together by hand to give it a prefix: 3
    // bytes of data and 509 of padding make one block.
    MemoryStream s{tar_fixture::concat({
        tar_fixture::entry("dir/", "", '5'),
        tar_fixture::entry("dir/a.txt", "hello"),
        tar_fixture::entry("link", "", '2'),
        tar_fixture::entry("nul-type", std::string(512, 'n'), '\0'),
        tar_fixture::concat({tar_fixture::header("file", 3, '0', long_dir), Bytes{'x', 'y', 'z'},
                             Bytes(509, 0)}),
        tar_fixture::end_blocks(),
    })};
    std::vector<Entry> entries;
    EXPECT_EQ(list(s, entries), MTAR_ENULLRECORD);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].name, "dir/");
    EXPECT_EQ(entries[0].type, uint32_t{MTAR_TDIR});
    EXPECT_EQ(entries[1].data, "hello");
    EXPECT_EQ(entries[2].type, uint32_t{MTAR_TSYM});
    EXPECT_EQ(entries[3].type, uint32_t{MTAR_TREG}) << "a NUL type flag is a regular file";
    EXPECT_EQ(entries[3].data, std::string(512, 'n'));
    EXPECT_EQ(entries[4].name, long_dir + "/file") << "the ustar prefix leads the name";
    EXPECT_EQ(entries[4].data, "xyz");
}

TEST(Microtar, ReportsDamageAndTruncation) {
    Bytes bad = tar_fixture::entry("a", "1");
    bad[0] = 'b';  // checksum no longer matches
    Bytes bad_size = tar_fixture::header("a", 0);
    // The size field starts at byte 124, and neither 9 nor x is an octal digit. The stored
    // checksum stays as it was, so the expected result is MTAR_EBADCHKSUM.
    std::memcpy(bad_size.data() + 124, "0000000009x", 11);
    struct Case {
        const char* what;
        Bytes archive;
        int result;
        // Entries delivered before the failure: a sound entry ahead of the damage must still come
        // through.
        size_t entries;
    };
    const Case cases[] = {
        {"bad checksum", tar_fixture::concat({tar_fixture::entry("ok", "1"), bad}), MTAR_EBADCHKSUM, 1},
        {"no end block", tar_fixture::entry("a", "data"), MTAR_EREADFAIL, 1},
        {"cut inside a header", Bytes(100, 'a'), MTAR_EREADFAIL, 0},
        {"empty archive", tar_fixture::end_blocks(), MTAR_ENULLRECORD, 0},
        {"size not octal", tar_fixture::concat({bad_size, tar_fixture::end_blocks()}), MTAR_EBADCHKSUM, 0},
    };
    for (const Case& c : cases) {
        MemoryStream s{c.archive};
        std::vector<Entry> entries;
        EXPECT_EQ(list(s, entries), c.result) << c.what;
        EXPECT_EQ(entries.size(), c.entries) << c.what;
    }
}

// GNU long names and pax records name the entry after them; two names that
// share their first 100 bytes stay two names.
TEST(Microtar, LongNamesAndPaxRecordsApplyToTheNextEntryOnly) {
    // 122 characters, so the A or B added later sits beyond the 100 bytes that the plain header
    // can hold.
    const std::string stem = "d/" + std::string(120, 'n');
    // The longest name that fits, since one byte of MTAR_NAME_MAX goes to the terminating NUL.
    const std::string longest(MTAR_NAME_MAX - 1, 'x');
    Bytes short_size = tar_fixture::header("sized", 1);  // the pax size record wins
    // Going by the header's size of 1, the entry would read as "h"; the pax size of 5 gives
    // "hello".
    short_size.insert(short_size.end(), {'h', 'e', 'l', 'l', 'o'});
    short_size.resize(1024, 0);
    Bytes gnu = tar_fixture::header("plain-after-gnu", 2);
    // These 8 bytes are GNU's magic and version. They mark byte 345 as the start of GNU fields,
    // where a ustar header has its name prefix. Taken for a prefix, the time would turn the name
    // into "15313175510/plain-after-gnu".
    std::memcpy(gnu.data() + 257, "ustar  \0", 8);
    std::memcpy(gnu.data() + 345, "15313175510", 11);  // atime, as tar -G writes it
    // Must follow both edits, or the header would be refused for its checksum.
    tar_fixture::fix_checksum(gnu);
    gnu.insert(gnu.end(), {'g', 'g'});
    gnu.resize(1024, 0);
    // The order matters: entries without an extension follow extended ones, so a name or size that
    // is not dropped after use would show up in them. The 'K' record carries a link target and
    // must leave the name "lnk" alone. The pax values of 150, 300 and 700 bytes make that header's
    // records span more than two blocks.
    MemoryStream s{tar_fixture::concat({
        tar_fixture::gnu_long_name(stem + "A"),
        tar_fixture::entry((stem + "A").substr(0, 100), "one"),
        tar_fixture::gnu_long_name(stem + "B"),
        tar_fixture::entry((stem + "B").substr(0, 100), "two"),
        tar_fixture::gnu_long_name("link-target/" + std::string(200, 't'), 'K'),
        tar_fixture::entry("lnk", "", '2'),
        tar_fixture::gnu_long_name(longest),
        tar_fixture::entry("cut", "max"),
        tar_fixture::pax_header(tar_fixture::pax_record("mtime", "1798115364.396180094") +
                                tar_fixture::pax_record("path", "pax/" + std::string(150, 'p')) +
                                tar_fixture::pax_record("linkpath", std::string(300, 'l')) +
                                tar_fixture::pax_record("SCHILY.xattr.user.comment", std::string(700, 'c')) +
                                tar_fixture::pax_record("size", "5")),
        short_size,
        tar_fixture::pax_header(tar_fixture::pax_record("path", "dir/")),
        tar_fixture::entry("PaxHeaders/dir", "", '5'),
        gnu,
        tar_fixture::entry("dumpdir/", std::string("Yf\0\0", 4), 'D'),  // a directory of an incremental dump
        tar_fixture::entry("plain", "p"),
        tar_fixture::end_blocks(),
    })};
    std::vector<Entry> entries;
    EXPECT_EQ(list(s, entries), MTAR_ENULLRECORD);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {stem + "A", "one"}, {stem + "B", "two"}, {"lnk", ""},      {longest, "max"},
        {"pax/" + std::string(150, 'p'), "hello"}, {"dir/", ""}, {"plain-after-gnu", "gg"}, {"dumpdir/", ""},
        {"plain", "p"},
    };
    // Stops here on a mismatch, since the loop and the type checks below index into entries.
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(entries[i].name, expected[i].first) << i;
        EXPECT_EQ(entries[i].data, expected[i].second) << i;
    }
    EXPECT_EQ(entries[2].type, uint32_t{MTAR_TSYM});
    EXPECT_EQ(entries[5].type, uint32_t{MTAR_TDIR});
    // Type 'D' is reported as a directory. Its 4 data bytes still have to be skipped for "plain"
    // to be found after it.
    EXPECT_EQ(entries[7].type, uint32_t{MTAR_TDIR});
}

TEST(Microtar, RefusesExtendedHeadersThatDoNotFitOrAreMalformed) {
    using tar_fixture::pax_record;
    // A sound entry follows the damaged header, so a reader that merely ignored the damage would
    // deliver "f" and fail the check for no entries.
    const Bytes next = tar_fixture::concat({tar_fixture::entry("f", "1"), tar_fixture::end_blocks()});
    auto pax = [&](const std::string& records) { return tar_fixture::concat({tar_fixture::pax_header(records), next}); };
    Bytes huge_long_name = tar_fixture::header("././@LongLink", 0x40000000u, 'L');  // 1 GiB, not in the archive
    // Claims 1 GiB of records; the archive ends after the first block of them.
    Bytes huge_pax = tar_fixture::header("PaxHeaders/f", 0x40000000u, 'x');
    // "512 comment=" is 12 bytes, and with 499 characters and the line feed the record is 512. It
    // fills the first block as a valid record, so the failure comes from the missing next block
    // and not from a malformed record.
    const std::string record = tar_fixture::pax_record("comment", std::string(499, 'c'));
    EXPECT_EQ(record.size(), 512u);
    huge_pax.insert(huge_pax.end(), record.begin(), record.end());
    huge_pax.resize(1024, 0);
    struct Case {
        const char* what;
        Bytes archive;
        int result;
    };
    // Each malformed record has one defect. "9 pathab" with its line feed really is 9 bytes long
    // and lacks just the '=', while "9 path=ab" is 9 bytes without a line feed. "99 path=a" claims
    // 99 bytes but has 10. 4294967296 is one more than 32 bits can hold.
    const Case cases[] = {
        {"GNU long name one byte too long",
         tar_fixture::concat({tar_fixture::gnu_long_name(std::string(MTAR_NAME_MAX, 'x')), next}), MTAR_ENAMETOOLONG},
        {"GNU long name of 1 GiB", tar_fixture::concat({huge_long_name, next}), MTAR_ENAMETOOLONG},
        {"pax path one byte too long", pax(pax_record("path", std::string(MTAR_NAME_MAX, 'x'))), MTAR_ENAMETOOLONG},
        {"pax header of 1 GiB", huge_pax, MTAR_EREADFAIL},
        {"record longer than the header", pax("99 path=a\n"), MTAR_EBADEXTHEADER},
        {"record length of 0", pax("0 path=a\n"), MTAR_EBADEXTHEADER},
        {"record length not a number", pax("x path=a\n"), MTAR_EBADEXTHEADER},
        {"record without '='", pax("9 pathab\n"), MTAR_EBADEXTHEADER},
        {"record not ended by a line feed", pax("9 path=ab"), MTAR_EBADEXTHEADER},
        {"size not a number", pax(pax_record("size", "12x")), MTAR_EBADEXTHEADER},
        {"size over 32 bits", pax(pax_record("size", "4294967296")), MTAR_EBADEXTHEADER},
        {"long name before the end of the archive",
         tar_fixture::concat({tar_fixture::gnu_long_name("orphan"), tar_fixture::end_blocks()}), MTAR_EBADEXTHEADER},
    };
    for (const Case& c : cases) {
        MemoryStream s{c.archive};
        std::vector<Entry> entries;
        EXPECT_EQ(list(s, entries), c.result) << c.what;
        EXPECT_TRUE(entries.empty()) << c.what;
    }
}

TEST(Microtar, NextSkipsUnreadDataAndUnreadHeaders) {
    // 1500 bytes take up three blocks, 1536 bytes with padding, all of which must be passed to
    // reach "b".
    MemoryStream s{tar_fixture::concat({tar_fixture::entry("a", std::string(1500, 'a')),
                                        tar_fixture::entry("b", "bee"), tar_fixture::end_blocks()})};
    mtar_t tar;
    mtar_init(&tar, &kMemoryOps, &s);
    ASSERT_EQ(mtar_rewind(&tar), MTAR_ESUCCESS);
    // The reader has to fetch the header of "a" by itself here, as the distance to the next entry
    // depends on its size.
    ASSERT_EQ(mtar_next(&tar), MTAR_ESUCCESS) << "skipping a header never read";
    mtar_header_t h;
    ASSERT_EQ(mtar_read_header(&tar, &h), MTAR_ESUCCESS);
    EXPECT_STREQ(h.name, "b");
    char data[3];
    ASSERT_EQ(mtar_read_data(&tar, data, 3), MTAR_ESUCCESS);
    EXPECT_EQ(std::string(data, 3), "bee");
    // Rewinding after an entry's data was read must also discard that entry's state, so that the
    // next header is "a" again.
    EXPECT_EQ(mtar_rewind(&tar), MTAR_ESUCCESS);
    ASSERT_EQ(mtar_read_header(&tar, &h), MTAR_ESUCCESS);
    EXPECT_STREQ(h.name, "a");
}

// Archives written by GNU tar in its ustar and default formats.
TEST(MicrotarInterop, ReadsWhatGnuTarWrites) {
    if (!tar_fixture::have_tool("tar")) {
        GTEST_SKIP() << "GNU tar is not installed (scripts/setup installs it)";
    }
    // The process id keeps test processes running at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("mtar_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "src/sub");
    // 70000 bytes are not a multiple of 512, so the last of the 137 blocks is padded.
    tar_fixture::write_file((dir / "src/sub/big.bin").string(), Bytes(70000, 0x5a));
    tar_fixture::write_file((dir / "src/empty").string(), {});
    tar_fixture::write_file((dir / "src/small.txt").string(), {'o', 'k'});
    for (const char* format : {"ustar", "gnu"}) {
        const std::string archive = (dir / "a.tar").string();
        // Changing to src and naming the members makes tar store relative names such as
        // "sub/big.bin", which the lookups below rely on.
        ASSERT_EQ(tar_fixture::shell("tar --format=" + std::string(format) + " -C '" +
                                     (dir / "src").string() + "' -cf '" + archive +
                                     "' sub empty small.txt"),
                  0);
        MemoryStream s{tar_fixture::read_file(archive)};
        std::vector<Entry> entries;
        EXPECT_EQ(list(s, entries), MTAR_ENULLRECORD) << format;
        std::map<std::string, Entry> by_name;
        for (const Entry& e : entries) {
            // Looking entries up by name keeps the checks independent of their order in the
            // archive.
            by_name[e.name] = e;
        }
        // The directory "sub/" counts as an entry of its own beside the three files.
        ASSERT_EQ(by_name.size(), 4u) << format;
        EXPECT_EQ(by_name["sub/"].type, uint32_t{MTAR_TDIR});
        EXPECT_EQ(by_name["sub/big.bin"].data, std::string(70000, 0x5a));
        EXPECT_EQ(by_name["empty"].data, "");
        EXPECT_EQ(by_name["small.txt"].data, "ok");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
