/*
 * Turns firmware elements into the bytes of a DfuSe file, takes such a file apart again, and
 * checks elements against the internal flash. Writing puts zeros where the sizes go and fills them
 * in once the elements are appended, so the CRC comes last, over the finished bytes. Reading tests
 * the prefix, the suffix and the CRC before it walks the targets. Neither one judges addresses, so
 * a caller runs firmware_elements_check itself on what it has read or is about to write.
 */
#include "dfuse_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace updpkg {
namespace {

// Sizes in bytes. The target prefix is 6 of signature, 1 of alternate setting, 4 of named flag,
// 255 of name, 4 of size and 4 of element count, 274 together.
constexpr size_t kPrefix = 11, kTargetPrefix = 274, kElementHeader = 8, kSuffix = 16;

void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, uint16_t(x));
    put16(v, uint16_t(x >> 16));
}
void set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for(int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}
// The top byte is widened first, because 0x80 or more shifted by 24 does not fit the int it would
// be promoted to.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

std::string hex(uint64_t x) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%08llX", (unsigned long long)x);
    return b;
}

}  // namespace

std::vector<uint8_t> dfuse_write(const std::vector<FirmwareElement>& elements) {
    std::vector<uint8_t> f;
    const char* signature = "DfuSe";
    f.insert(f.end(), signature, signature + 5);
    f.push_back(1);
    put32(f, 0);  // DFUImageSize, once the size is known
    f.push_back(1);
    const size_t target = f.size();
    const char* target_signature = "Target";
    f.insert(f.end(), target_signature, target_signature + 6);
    f.push_back(0);  // alternate setting 0: the internal flash
    f.push_back(1);  // named
    f.insert(f.end(), 3, 0);
    char name[255] = "Internal Flash";
    f.insert(f.end(), name, name + sizeof name);
    put32(f, 0);  // target size, once the elements are in
    put32(f, uint32_t(elements.size()));
    for(const FirmwareElement& e : elements) {
        put32(f, e.address);
        put32(f, uint32_t(e.data.size()));
        f.insert(f.end(), e.data.begin(), e.data.end());
    }
    // 266 is 6 + 1 + 4 + 255, just past the name. The size leaves out the target prefix itself:
    // one element of 100 bytes gives 108.
    set32(f, target + 266, uint32_t(f.size() - target - kTargetPrefix));
    // Taken before the suffix is appended, so those 16 bytes are not counted.
    set32(f, 6, uint32_t(f.size()));
    put16(f, 0xFFFF);  // bcdDevice
    put16(f, 0xDF11);  // idProduct
    put16(f, 0x0483);  // idVendor
    put16(f, 0x011A);  // bcdDFU
    f.push_back('U');
    f.push_back('F');
    f.push_back('D');
    f.push_back(uint8_t(kSuffix));
    // DFU stores the CRC without the final inversion that zlib applies, hence the ~. It also
    // covers the first 12 suffix bytes, so it has to be appended last.
    put32(f, ~uint32_t(crc32(0, f.data(), uInt(f.size()))));
    return f;
}

// On false, elements may still hold what was read before the fault, so use it only after true.
bool dfuse_read(const std::vector<uint8_t>& file, std::vector<FirmwareElement>* elements, std::string* why) {
    elements->clear();
    const size_t n = file.size();
    if(n < kPrefix + kSuffix || std::memcmp(file.data(), "DfuSe", 5) != 0 || file[5] != 1) {
        *why = "not a DfuSe file (no \"DfuSe\" prefix of version 1)";
        return false;
    }
    const uint8_t* suffix = file.data() + n - kSuffix;
    if(suffix[11] != kSuffix || std::memcmp(suffix + 8, "UFD", 3) != 0) {
        *why = "no DFU suffix at the end of the file";
        return false;
    }
    if(get32(suffix + 12) != ~uint32_t(crc32(0, file.data(), uInt(n - 4)))) {
        *why = "the DFU suffix's CRC does not match the file (damaged?)";
        return false;
    }
    // The length test above puts body_end at 11 or more, and at never passes it, so the unsigned
    // differences below cannot wrap.
    const size_t body_end = n - kSuffix;
    size_t at = kPrefix;
    for(unsigned t = 0; t < file[10]; ++t) {
        if(body_end - at < kTargetPrefix) {
            *why = "target " + std::to_string(t) + " runs past the end of the file";
            return false;
        }
        const uint32_t count = get32(file.data() + at + 270);
        at += kTargetPrefix;
        // An absurd count cannot run on for long: each pass uses up at least 8 bytes of the file
        // or returns.
        for(uint32_t i = 0; i < count; ++i) {
            if(body_end - at < kElementHeader) {
                *why = "element " + std::to_string(i) + " of target " + std::to_string(t) + " runs past the end";
                return false;
            }
            const uint32_t address = get32(file.data() + at), size = get32(file.data() + at + 4);
            at += kElementHeader;
            if(body_end - at < size) {
                *why = "element at " + hex(address) + " of " + std::to_string(size) + " bytes runs past the end";
                return false;
            }
            elements->push_back({address, {file.begin() + long(at), file.begin() + long(at + size)},
                                 "element at " + hex(address)});
            at += size;
        }
    }
    if(elements->empty()) {
        *why = "the DfuSe file holds no element";
        return false;
    }
    return true;
}

// Sums are 64-bit because address plus size may pass 32 bits. With 4096 KiB the end is 0x08400000,
// and an element may stop exactly there.
std::string firmware_elements_check(const std::vector<FirmwareElement>& elements, uint32_t flash_kib) {
    const uint64_t end = kFlashBase + uint64_t(flash_kib) * 1024;
    const std::string flash = "the internal flash (" + hex(kFlashBase) + " to " + hex(end) + ")";
    if(elements.empty()) return "no main firmware element";
    std::vector<const FirmwareElement*> sorted;
    for(const FirmwareElement& e : elements) {
        const uint64_t last = uint64_t(e.address) + e.data.size();
        if(e.data.empty()) return e.origin + " is empty";
        if(e.address % kFlashPage) return e.origin + ": address " + hex(e.address) + " is not on an 8 KiB page boundary";
        if(e.address < kFlashBase || last > end)
            return e.origin + ": " + hex(e.address) + " to " + hex(last) + " lies outside " + flash;
        sorted.push_back(&e);
    }
    // Pointers are sorted, so the caller's order stays. With no empty element left, any overlap
    // shows up between two neighbours; elements that merely touch pass.
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->address < b->address; });
    for(size_t i = 1; i < sorted.size(); ++i)
        if(uint64_t(sorted[i - 1]->address) + sorted[i - 1]->data.size() > sorted[i]->address)
            return sorted[i - 1]->origin + " and " + sorted[i]->origin + " overlap";
    return "";
}

}  // namespace updpkg
