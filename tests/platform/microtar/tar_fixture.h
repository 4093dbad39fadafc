// Builds tar archives byte by byte for tests that need shapes outside tools
// will not make (bad checksums, missing end blocks, hostile names).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tar_fixture {

using Bytes = std::vector<uint8_t>;

// One ustar header block with a valid checksum.
Bytes header(const std::string& name, size_t size, char type = '0', const std::string& prefix = "");

// Recomputes the checksum of the header block at `offset` after a test edited it.
void fix_checksum(Bytes& archive, size_t offset = 0);

// Header, data and padding to the next 512-byte boundary.
Bytes entry(const std::string& name, const std::string& data, char type = '0');

// A GNU long-name ('L') or long-link-name ('K') entry carrying `name` (and
// the NUL GNU tar stores after it) for the entry that follows.
Bytes gnu_long_name(const std::string& name, char type = 'L');

// One pax extended-header record, "<length> <key>=<value>\n".
std::string pax_record(const std::string& key, const std::string& value);

// A pax extended header ('x') holding `records` for the entry that follows.
Bytes pax_header(const std::string& records);

// The two zero blocks that end an archive.
Bytes end_blocks();

Bytes concat(std::initializer_list<Bytes> parts);

// A gzip member of `plain`, made by zlib's deflate at `level`.
Bytes gzip(const Bytes& plain, int level = 6);

// Runs a shell command, returning its exit status.
int shell(const std::string& command);

bool have_tool(const std::string& tool);

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& data);

}  // namespace tar_fixture
