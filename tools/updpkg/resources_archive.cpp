/*
 * Collects a resource tree from a folder or a tar file and writes it out as a new ustar archive
 * headed by its Manifest. Both readers fill the same kind of entry list, and its order carries
 * through to the Manifest's lines and the archive's blocks. Both leave out a root file named
 * Manifest, because resources_tar_write makes a fresh one from the list. Failures come back as
 * false with a reason, and the output may then be partly filled.
 */
#include "resources_archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace updpkg {
namespace {

// Tar works in blocks of this size: one for a header, then the file's data padded up to a whole
// number of them.
constexpr size_t kBlock = 512;

// c must lie between 1 and 31, since a shift by 32 is undefined; md5 passes 4 to 23.
uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// Opened at its end so that tellg gives the size. A file of no bytes gives an empty vector and
// counts as success.
bool read_file(const fs::path& p, std::vector<uint8_t>* out) {
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    if(!in) return false;
    out->resize(size_t(in.tellg()));
    return in.seekg(0) && in.read(reinterpret_cast<char*>(out->data()), std::streamsize(out->size()));
}

// Writes width - 1 digits and a NUL: 0755 in 8 bytes becomes 0000755. A 12-byte field has 11
// digits, enough for values below 8 GiB.
void octal(char* field, size_t width, uint64_t value) {
    std::snprintf(field, width, "%0*llo", int(width - 1), (unsigned long long)value);
}

// name/prefix split of ustar: the name's last 100 bytes at most, the rest
// (up to 155 bytes) as prefix, cut at a "/".
bool split_name(const std::string& name, std::string* prefix, std::string* last) {
    if(name.size() <= 100) {
        *prefix = "";
        *last = name;
        return true;
    }
    // The first cut that fits wins, which leaves the longest last part. In a 120-byte name with
    // slashes at 10 and 40, the first would leave 109 bytes, so the second is taken: 40 of prefix,
    // 79 of name. An empty last part is refused because a folder's name arrives with a slash at
    // its end.
    for(size_t cut = name.find('/'); cut != std::string::npos; cut = name.find('/', cut + 1)) {
        if(cut <= 155 && name.size() - cut - 1 <= 100 && name.size() - cut - 1 > 0) {
            *prefix = name.substr(0, cut);
            *last = name.substr(cut + 1);
            return true;
        }
    }
    return false;
}

// Appends a header block and, for a file, its padded data. The name is split before anything is
// appended, so a refused name leaves the tar as it was.
bool add_entry(std::vector<uint8_t>* tar, const std::string& name, bool is_dir, const std::vector<uint8_t>& data,
               uint64_t mtime, std::string* why) {
    std::string prefix, last;
    if(!split_name(is_dir ? name + "/" : name, &prefix, &last)) {
        *why = "resource name too long for the archive (256 bytes at most, a 100-byte last part): " + name;
        return false;
    }
    char h[kBlock] = {};
    // The block starts as zeros, so a shorter name is already ended by a NUL; one of exactly 100
    // bytes has none, which ustar allows.
    std::memcpy(h, last.data(), last.size());
    octal(h + 100, 8, is_dir ? 0755 : 0644);
    octal(h + 108, 8, 0);
    octal(h + 116, 8, 0);
    octal(h + 124, 12, is_dir ? 0 : data.size());
    octal(h + 136, 12, mtime);
    h[156] = is_dir ? '5' : '0';
    // Two literals, because a backslash zero followed directly by 00 would be read as one octal
    // escape and lose the version digits.
    std::memcpy(h + 257, "ustar\0" "00", 8);
    std::memcpy(h + 345, prefix.data(), prefix.size());
    // The sum is taken with its own field as eight blanks. Six digits and a NUL then replace seven
    // of them and the last blank stays. The largest possible sum, 512 * 255 = 130560, fits six
    // octal digits.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for(unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    tar->insert(tar->end(), h, h + kBlock);
    if(!is_dir) {
        tar->insert(tar->end(), data.begin(), data.end());
        // Each earlier entry ended on a block boundary, so rounding up the whole size pads just
        // this file: 700 bytes of data take 1024.
        tar->resize((tar->size() + kBlock - 1) / kBlock * kBlock, 0);
    }
    return true;
}

// Goes depth first and calls itself for each folder, with root kept the same so that names stay
// relative to the top.
bool walk(const fs::path& root, const fs::path& dir, std::vector<ResourceEntry>* entries, std::string* why) {
    std::vector<fs::path> names;
    std::error_code ec;
    for(fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path());
    if(ec) {
        *why = dir.string() + ": " + ec.message();
        return false;
    }
    // A directory is iterated in no defined order; sorting keeps the archive from depending on it.
    std::sort(names.begin(), names.end());
    for(const fs::path& p : names) {
        const std::string rel = fs::relative(p, root).generic_string();
        // The first status is that of a link itself, the second that of what it points to. A link
        // to a folder matches neither branch below and is refused, so links cannot lead the
        // recursion in a circle. A dangling link is refused as well.
        const fs::file_status link = fs::symlink_status(p), target = fs::status(p, ec);
        if(fs::is_directory(link)) {
            entries->push_back({rel, true, {}});
            if(!walk(root, p, entries, why)) return false;
        } else if(fs::is_regular_file(target) && !fs::is_directory(target)) {
            ResourceEntry e{rel, false, {}};
            if(!read_file(p, &e.data)) {
                *why = p.string() + ": cannot be read";
                return false;
            }
            entries->push_back(std::move(e));
        } else {
            *why = p.string() + ": neither a file nor a folder (a link to a folder, a pipe, a device?)";
            return false;
        }
    }
    return true;
}

// Stops at the first byte that is not an octal digit, so a field may end in a NUL or a blank:
// 0000644 gives 420.
uint64_t parse_octal(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for(size_t i = 0; i < n && p[i] >= '0' && p[i] <= '7'; ++i) v = v * 8 + (p[i] - '0');
    return v;
}

// Lexically clean relative name, or empty when it is not one the card may take.
std::string clean_name(std::string name) {
    while(!name.empty() && name.back() == '/') name.pop_back();
    while(name.rfind("./", 0) == 0) name.erase(0, 2);
    if(name.empty() || name == "." || name[0] == '/') return "";
    // Tests each part between slashes: a//b and a/../b come back empty, while ./a/b/ has become
    // a/b by now and passes.
    for(size_t s = 0, e; s <= name.size(); s = e + 1) {
        e = name.find('/', s);
        if(e == std::string::npos) e = name.size();
        const std::string part = name.substr(s, e - s);
        if(part.empty() || part == "." || part == "..") return "";
    }
    return name;
}

// A tar may hold a file without its folders; the Manifest must list them
// before what they hold, so the next update removes them too.
void add_missing_parents(std::vector<ResourceEntry>* entries) {
    // The list is rebuilt in order. From a/b/c.txt alone come a, a/b and a/b/c.txt.
    std::vector<ResourceEntry> out;
    std::vector<std::string> dirs;
    auto known = [&](const std::string& d) { return std::find(dirs.begin(), dirs.end(), d) != dirs.end(); };
    for(ResourceEntry& e : *entries) {
        for(size_t cut = e.path.find('/'); cut != std::string::npos; cut = e.path.find('/', cut + 1)) {
            const std::string parent = e.path.substr(0, cut);
            if(!known(parent)) {
                dirs.push_back(parent);
                out.push_back({parent, true, {}});
            }
        }
        if(e.is_dir) {
            // A folder listed twice, or already added as a parent, is dropped so that the Manifest
            // names it once.
            if(known(e.path)) continue;
            dirs.push_back(e.path);
        }
        out.push_back(std::move(e));
    }
    entries->swap(out);
}

}  // namespace

std::array<uint8_t, 16> md5(const std::vector<uint8_t>& data) {
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                              14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    std::vector<uint8_t> m = data;
    const uint64_t bits = uint64_t(data.size()) * 8;
    // Padding brings the length to 56 modulo 64 and the 8 length bytes, low byte first, complete
    // the block, so the loop below sees whole blocks only. 56 bytes of data leave no room for that
    // and grow to 128.
    m.push_back(0x80);
    while(m.size() % 64 != 56) m.push_back(0);
    for(int i = 0; i < 8; ++i) m.push_back(uint8_t(bits >> (8 * i)));
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for(size_t off = 0; off < m.size(); off += 64) {
        uint32_t w[16];
        for(int i = 0; i < 16; ++i)
            w[i] = m[off + 4 * i] | m[off + 4 * i + 1] << 8 | m[off + 4 * i + 2] << 16 | uint32_t(m[off + 4 * i + 3]) << 24;
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for(int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if(i < 16) f = (b & c) | (~b & d), g = i;
            else if(i < 32) f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
            else if(i < 48) f = b ^ c ^ d, g = (3 * i + 5) % 16;
            else f = c ^ (b | ~d), g = (7 * i) % 16;
            // The order matters: the new b still needs the old a, and c needs the old b, so a is
            // overwritten last.
            const uint32_t t = d;
            d = c;
            c = b;
            b = b + rotl(a + f + k[i] + w[g], r[i]);
            a = t;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d;
    }
    std::array<uint8_t, 16> out;
    for(int i = 0; i < 16; ++i) out[i] = uint8_t(h[i / 4] >> (8 * (i % 4)));
    return out;
}

bool resources_from_folder(const std::string& dir, std::vector<ResourceEntry>* entries, std::string* why) {
    entries->clear();
    if(!fs::is_directory(dir)) {
        *why = dir + ": no such folder";
        return false;
    }
    if(!walk(dir, dir, entries, why)) return false;
    // The archive's own Manifest takes that name at the root.
    std::erase_if(*entries, [](const ResourceEntry& e) { return !e.is_dir && e.path == "Manifest"; });
    return true;
}

// Goes from header to header and succeeds only at an all-zero block, which is also where missing
// folders are filled in.
bool resources_from_tar(const std::vector<uint8_t>& tar, std::vector<ResourceEntry>* entries, std::string* why) {
    entries->clear();
    std::string long_name;
    for(size_t at = 0; at + kBlock <= tar.size();) {
        const uint8_t* h = tar.data() + at;
        if(std::all_of(h, h + kBlock, [](uint8_t b) { return b == 0; })) {
            add_missing_parents(entries);
            return true;
        }
        unsigned sum = 0;
        // The checksum field counts as eight blanks, as it did when the sum was made; see
        // add_entry.
        for(size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
        if(sum != parse_octal(h + 148, 8)) {
            *why = "tar header at offset " + std::to_string(at) + " is damaged (checksum)";
            return false;
        }
        const uint64_t size = parse_octal(h + 124, 12);
        const uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
        // The loop condition promises a whole header block, so this difference cannot wrap. Once
        // it passes, the body can be read by its size without further checks.
        if(tar.size() - at - kBlock < padded) {
            *why = "tar file cut short at offset " + std::to_string(at);
            return false;
        }
        const uint8_t* body = h + kBlock;
        const char type = char(h[156]);
        // Done before the entry is looked at, so that each continue below lands on the next
        // header. A 700-byte file moves it by 512 + 1024.
        at += kBlock + padded;
        // GNU tar stores a long name as the data of an entry of its own, ahead of the entry it
        // belongs to. It waits in long_name until the swap below takes it and empties it.
        if(type == 'L') {
            long_name.assign(reinterpret_cast<const char*>(body), size);
            long_name.erase(std::find(long_name.begin(), long_name.end(), '\0'), long_name.end());
            continue;
        }
        std::string name;
        if(!long_name.empty()) name.swap(long_name);
        else {
            const char* prefix = reinterpret_cast<const char*>(h + 345);
            // A name or prefix that fills its field has no NUL, so the length is bounded.
            name.assign(reinterpret_cast<const char*>(h), strnlen(reinterpret_cast<const char*>(h), 100));
            if(std::memcmp(h + 257, "ustar", 5) == 0 && prefix[0])
                name = std::string(prefix, strnlen(prefix, 155)) + "/" + name;
        }
        if(type == 'x' || type == 'g') continue;  // pax records: names above 256 bytes are not for the card anyway
        const bool is_dir = type == '5';
        if(!is_dir && type != '0' && type != '\0') {
            *why = "tar entry " + name + " is neither a file nor a folder";
            return false;
        }
        const std::string clean = clean_name(name);
        if(clean.empty()) {
            // The root folder itself, which clean_name turns into nothing, needs no entry; any
            // other name that comes back empty is an error.
            if(is_dir && (name == "./" || name == "." )) continue;
            *why = "tar entry name " + name + " would land outside the resources folder";
            return false;
        }
        if(!is_dir && clean == "Manifest") continue;
        entries->push_back({clean, is_dir, is_dir ? std::vector<uint8_t>{} : std::vector<uint8_t>(body, body + size)});
    }
    *why = "tar file ends without its end-of-archive blocks";
    return false;
}

// An empty file e.txt gives the line F:d41d8cd98f00b204e9800998ecf8427e:0:e.txt. The Manifest has
// no line for itself.
std::string resource_manifest_text(const std::vector<ResourceEntry>& entries, uint64_t timestamp) {
    std::string text = "V:0\nT:" + std::to_string(timestamp) + "\n";
    for(const ResourceEntry& e : entries) {
        if(e.is_dir) {
            text += "D:" + e.path + "\n";
            continue;
        }
        text += "F:";
        char digit[3];
        for(uint8_t b : md5(e.data)) {
            std::snprintf(digit, sizeof digit, "%02x", b);
            text += digit;
        }
        text += ":" + std::to_string(e.data.size()) + ":" + e.path + "\n";
    }
    return text;
}

// One timestamp serves the Manifest and each header, so the same entries and timestamp give the
// same bytes.
bool resources_tar_write(const std::vector<ResourceEntry>& entries, uint64_t timestamp, std::vector<uint8_t>* tar,
                         std::string* why) {
    tar->clear();
    const std::string manifest = resource_manifest_text(entries, timestamp);
    if(!add_entry(tar, "Manifest", false, {manifest.begin(), manifest.end()}, timestamp, why)) return false;
    for(const ResourceEntry& e : entries)
        if(!add_entry(tar, e.path, e.is_dir, e.data, timestamp, why)) return false;
    // Two zero blocks mark the end of a tar; resources_from_tar needs just the first.
    tar->resize(tar->size() + 2 * kBlock, 0);
    return true;
}

}  // namespace updpkg
