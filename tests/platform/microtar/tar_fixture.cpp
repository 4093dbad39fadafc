/*
 * Tests build an archive as a run of 512-byte blocks: header fills one, entry adds the data and
 * its padding, and gnu_long_name and pax_header are entries whose data describes the entry after
 * them. concat joins the pieces in archive order, normally with end_blocks last. An edit of a
 * finished header makes its checksum stale until fix_checksum runs on that block. gzip, shell and
 * the file functions carry the bytes to and from outside tools.
 */
#include "tar_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <zlib.h>

#include "outside_command.h"

namespace tar_fixture {

// A name is cut at 100 bytes and a prefix at 155, so a name that fills its field has no NUL after
// it. Shorter texts end in the zeros the block starts with.
Bytes header(const std::string& name, size_t size, char type, const std::string& prefix) {
    Bytes block(512, 0);
    auto put = [&](size_t offset, const std::string& text) {
        std::memcpy(block.data() + offset, text.data(), text.size());
    };
    put(0, name.substr(0, 100));
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    char field[16];
    // Eleven octal digits leave the twelfth byte of the field as NUL: a size of 1000 is stored as
    // 00000001750.
    std::snprintf(field, sizeof field, "%011zo", size);
    put(124, field);
    put(136, "00000000000");
    block[156] = static_cast<uint8_t>(type);
    // The literal is split because \000 would be read as one octal escape. The length is given
    // because the text has a NUL inside it.
    put(257, std::string("ustar\0" "00", 8));
    put(345, prefix.substr(0, 155));
    // Last, since the sum covers every field written above.
    fix_checksum(block);
    return block;
}

void fix_checksum(Bytes& archive, size_t offset) {
    uint8_t* block = archive.data() + offset;
    // The sum counts its own field as eight blanks, so the old digits have to go before the loop
    // adds the bytes. The largest sum, 512 * 255, is 377000 in octal and fits six digits.
    std::memset(block + 148, ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < 512; i++) {
        sum += block[i];
    }
    char field[16];
    std::snprintf(field, sizeof field, "%06o", sum);
    std::memcpy(block + 148, field, 7);  // six digits, NUL, the blank stays
}

Bytes entry(const std::string& name, const std::string& data, char type) {
    Bytes out = header(name, data.size(), type);
    out.insert(out.end(), data.begin(), data.end());
    // Rounds up to whole blocks: 5 bytes of data make 517, which becomes 1024. Empty data adds no
    // block after the header.
    out.resize((out.size() + 511) / 512 * 512, 0);
    return out;
}

Bytes gnu_long_name(const std::string& name, char type) {
    return entry("././@LongLink", name + '\0', type);
}

std::string pax_record(const std::string& key, const std::string& value) {
    const size_t body = 1 + key.size() + 1 + value.size() + 1;  // " key=value\n"
    // The length counts its own digits, so it is raised until it agrees with itself. With the key
    // "path" and a value of 91 bytes, body is 98: 99 has two digits and gives 100, which has three
    // and gives 101, which holds.
    size_t length = body + 1;
    while (std::to_string(length).size() + body != length) {
        length = std::to_string(length).size() + body;
    }
    return std::to_string(length) + " " + key + "=" + value + "\n";
}

Bytes pax_header(const std::string& records) { return entry("PaxHeaders/entry", records, 'x'); }

Bytes end_blocks() { return Bytes(1024, 0); }

Bytes gzip(const Bytes& plain, int level) {
    z_stream zs{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
    // of its own.
    deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The bound is asked for after the init, which fixes the level and wrapper it depends on. With
    // that much room a single Z_FINISH call can write the whole stream.
    Bytes out(deflateBound(&zs, plain.size()) + 32);
    zs.next_in = const_cast<uint8_t*>(plain.data());
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

int shell(const std::string& command) {
    const OutsideCommandResult r = outside_command_run(command);
    // The caller judges the status; what the command said explains a failure.
    if (r.status != 0) fprintf(stderr, "%s (status %d)\n%s", command.c_str(), r.status, r.output.c_str());
    return r.status;
}

bool have_tool(const std::string& tool) { return outside_command_exists(tool); }

Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened gives an empty result, the same as an empty file.
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& data) {
    // The temporary stream is closed at the end of this statement, so a command started afterwards
    // reads the whole file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

}  // namespace tar_fixture
