// Writes the seed corpora of the toolbox fuzz targets, each input laid out
// the way its target splits it (choice bytes first, then the data), built
// with the tests' own archive builder (gzip through zlib) and heatshrink
// encoder.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "heatshrink_encoder.h"
#include "tar_fixture.h"

namespace fs = std::filesystem;
using tar_fixture::Bytes;

namespace {

// The target takes these bytes back one by one in the same order, one for the tar reader, three
// for gzip and six for heatshrink. Changing the order or the arithmetic there gives the seeds a
// different meaning.
Bytes with_choices(std::initializer_list<uint8_t> choices, const Bytes& data) {
    Bytes out(choices);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Steps through the 38 characters of words by 7. The two numbers share no factor, so every
// character is used and the pattern repeats after 38 bytes, which a 256-byte window can refer back
// to and a 16-byte one cannot.
Bytes text(size_t size) {
    const std::string words = "update firmware resource archive card\n";
    Bytes out;
    for (size_t i = 0; out.size() < size; i++) out.push_back(static_cast<uint8_t>(words[(i * 7) % words.size()]));
    return out;
}

void put(const fs::path& dir, const std::string& name, const Bytes& data) {
    fs::create_directories(dir);
    tar_fixture::write_file((dir / name).string(), data);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const Bytes archive = tar_fixture::concat({tar_fixture::header("dir/", 0, '5'),
                                               tar_fixture::entry("dir/a.txt", "hello\n"),
                                               tar_fixture::entry("link", "", '2'),
                                               tar_fixture::entry("b.bin", std::string(700, 'b')),
                                               tar_fixture::end_blocks()});
    // The resize fills the block after the header with 'x', which supplies both the 3 data bytes
    // and their padding.
    Bytes prefixed = tar_fixture::header("name", 3, '0', "long/prefix");
    prefixed.resize(1024, 'x');
    // Choice 4 allows 4 * 64 = 256 bytes per entry, so the 700 bytes of b.bin are left partly
    // unread and the reader has to skip the rest.
    put(root / "tar_reader_fuzz", "archive", with_choices({4}, archive));
    put(root / "tar_reader_fuzz", "prefix", with_choices({255}, tar_fixture::concat({prefixed, tar_fixture::end_blocks()})));
    const std::string long_name = "long/" + std::string(150, 'n');
    // The name is 155 bytes, too long for the 100-byte name field, so a record with the full name
    // goes ahead of the entry, whose own header holds only the first 100.
    put(root / "tar_reader_fuzz", "gnu_long_names",
        with_choices({8}, tar_fixture::concat({tar_fixture::gnu_long_name(long_name),
                                               tar_fixture::entry(long_name.substr(0, 100), "gnu"),
                                               tar_fixture::gnu_long_name("target", 'K'),
                                               tar_fixture::entry("link", "", '2'), tar_fixture::end_blocks()})));
    // The size record has to agree with the entry's data: "paxed" is 5 bytes.
    put(root / "tar_reader_fuzz", "pax",
        with_choices({8}, tar_fixture::concat({tar_fixture::pax_header(tar_fixture::pax_record("path", long_name) +
                                                                       tar_fixture::pax_record("size", "5") +
                                                                       tar_fixture::pax_record("mtime", "1.5")),
                                               tar_fixture::entry("short", "paxed"), tar_fixture::end_blocks()})));

    // This target takes no choice bytes, so the names are written as they are.
    const char* names[] = {"dir/a.txt", "./x/./y", "a/../b", " ..\\evil", "/abs", "long/prefix/name"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++) {
        const std::string n = names[i];
        put(root / "tar_entry_name_fuzz", "name" + std::to_string(i), Bytes(n.begin(), n.end()));
    }

    const Bytes sample = text(3000);
    // The second and third choices must decode to the window and lookahead given to the encoder: 4
    // + 4 % 12 = 8 and 3 + 1 % (8 - 3) = 4.
    put(root / "heatshrink_fuzz", "w8l4", with_choices({0, 4, 1, 255, 15, 16}, heatshrink_encode(sample, 8, 4)));
    put(root / "heatshrink_fuzz", "w4l3", with_choices({0, 0, 0, 1, 0, 0}, heatshrink_encode(sample, 4, 3)));
    // Here 4 + 11 % 12 = 15 and 3 + 4 % (15 - 3) = 7.
    put(root / "heatshrink_fuzz", "w15l7", with_choices({0, 11, 4, 64, 7, 255}, heatshrink_encode(sample, 15, 7)));
    // The odd first byte makes the target encode the data itself, so the sample goes in plain.
    put(root / "heatshrink_fuzz", "round_trip", with_choices({1, 6, 2, 3, 2, 9}, sample));

    put(root / "gzip_fuzz", "gzip", with_choices({0, 2, 60}, tar_fixture::gzip(sample)));
    put(root / "gzip_fuzz", "gzip_tar", with_choices({0, 0, 255}, tar_fixture::gzip(archive)));
    put(root / "gzip_fuzz", "round_trip", with_choices({13, 1, 3}, sample));
    put(root / "gzip_fuzz", "two_members", with_choices({0x33, 1, 3}, sample));
    // 0x35 sets the round trip and cut bits and level 6. The source chunk is 1 + 2 * 64 = 129, so
    // 1 + 129 % 8 = 2 bytes are dropped from the end, inside gzip's 8-byte trailer.
    put(root / "gzip_fuzz", "cut", with_choices({0x35, 2, 5}, sample));
    put(root / "gzip_fuzz", "gzip_two_members",
        with_choices({0, 1, 40}, tar_fixture::concat({tar_fixture::gzip(sample), tar_fixture::gzip(archive, 1)})));
    return 0;
}
