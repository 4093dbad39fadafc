#include "microtar.h"

#include <string.h>

namespace {

constexpr unsigned kBlock = 512;

// Offsets of the header fields the reader uses.
constexpr unsigned kNameOffset = 0, kNameSize = 100;
constexpr unsigned kModeOffset = 100, kModeSize = 8;
constexpr unsigned kSizeOffset = 124, kSizeSize = 12;
constexpr unsigned kMtimeOffset = 136, kMtimeSize = 12;
constexpr unsigned kChecksumOffset = 148, kChecksumSize = 8;
constexpr unsigned kTypeOffset = 156;
constexpr unsigned kMagicOffset = 257;
constexpr unsigned kPrefixOffset = 345, kPrefixSize = 155;

// Octal text, optionally led by blanks and ended by a blank or NUL. Returns
// false on any other character or on overflow.
bool parse_octal(const uint8_t* field, unsigned size, uint32_t* out) {
    unsigned i = 0;
    while (i < size && field[i] == ' ') {
        i++;
    }
    uint64_t value = 0;
    for (; i < size && field[i] >= '0' && field[i] <= '7'; i++) {
        value = value * 8 + (field[i] - '0');
        if (value > UINT32_MAX) {
            return false;
        }
    }
    if (i < size && field[i] != ' ' && field[i] != '\0') {
        return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

uint32_t header_checksum(const uint8_t* block) {
    uint32_t sum = 0;
    for (unsigned i = 0; i < kBlock; i++) {
        const bool in_field = i >= kChecksumOffset && i < kChecksumOffset + kChecksumSize;
        sum += in_field ? ' ' : block[i];
    }
    return sum;
}

// Copies a fixed-width field that is NUL-terminated only when shorter.
size_t copy_field(char* dst, const uint8_t* field, unsigned size) {
    size_t n = 0;
    while (n < size && field[n] != '\0') {
        dst[n] = static_cast<char>(field[n]);
        n++;
    }
    dst[n] = '\0';
    return n;
}

int seek_to(mtar_t* tar, uint32_t offset) {
    const int err = tar->ops->seek(tar, offset);
    tar->pos = offset;
    return err;
}

int raw_read(mtar_t* tar, void* data, unsigned size) {
    const int err = tar->ops->read(tar, data, size);
    tar->pos += size;
    return err;
}

}  // namespace

void mtar_init(mtar_t* tar, const mtar_ops_t* ops, void* stream) {
    memset(tar, 0, sizeof(*tar));
    tar->ops = ops;
    tar->stream = stream;
}

int mtar_rewind(mtar_t* tar) {
    tar->remaining_data = 0;
    tar->last_header = 0;
    tar->next_header = 0;
    tar->header_valid = false;
    return seek_to(tar, 0);
}

int mtar_read_header(mtar_t* tar, mtar_header_t* header) {
    if (tar->pos != tar->last_header) {
        const int err = seek_to(tar, tar->last_header);
        if (err) {
            return err;
        }
    }
    tar->header_valid = false;
    uint8_t block[kBlock];
    int err = raw_read(tar, block, kBlock);
    if (err) {
        return err;
    }
    if (block[kChecksumOffset] == '\0') {
        return MTAR_ENULLRECORD;
    }
    uint32_t stored = 0;
    if (!parse_octal(block + kChecksumOffset, kChecksumSize, &stored) ||
        stored != header_checksum(block)) {
        return MTAR_EBADCHKSUM;
    }
    memset(header, 0, sizeof(*header));
    if (!parse_octal(block + kSizeOffset, kSizeSize, &header->size) ||
        !parse_octal(block + kModeOffset, kModeSize, &header->mode) ||
        !parse_octal(block + kMtimeOffset, kMtimeSize, &header->mtime)) {
        return MTAR_EBADCHKSUM;
    }
    // The size is bounded so that the next header offset cannot wrap.
    const uint64_t next =
        uint64_t{tar->last_header} + kBlock + (uint64_t{header->size} + kBlock - 1) / kBlock * kBlock;
    if (next > UINT32_MAX) {
        return MTAR_EBADCHKSUM;
    }
    header->type = block[kTypeOffset] == 0 ? uint32_t{MTAR_TREG} : block[kTypeOffset];

    size_t len = 0;
    if (memcmp(block + kMagicOffset, "ustar", 5) == 0 && block[kPrefixOffset] != '\0') {
        len = copy_field(header->name, block + kPrefixOffset, kPrefixSize);
        header->name[len++] = '/';
    }
    copy_field(header->name + len, block + kNameOffset, kNameSize);

    tar->remaining_data = header->size;
    tar->next_header = static_cast<uint32_t>(next);
    tar->header_valid = true;
    return MTAR_ESUCCESS;
}

int mtar_next(mtar_t* tar) {
    // The size of an entry whose header was not read yet is still unknown.
    if (!tar->header_valid) {
        mtar_header_t header;
        const int err = mtar_read_header(tar, &header);
        if (err) {
            return err;
        }
    }
    tar->remaining_data = 0;
    tar->last_header = tar->next_header;
    tar->header_valid = false;
    return MTAR_ESUCCESS;
}

int mtar_read_data(mtar_t* tar, void* data, unsigned size) {
    if (size > tar->remaining_data) {
        return MTAR_EREADFAIL;
    }
    const int err = raw_read(tar, data, size);
    if (err) {
        return err;
    }
    tar->remaining_data -= size;
    return MTAR_ESUCCESS;
}

int mtar_close(mtar_t* tar) { return tar->ops->close(tar); }

const char* mtar_strerror(int err) {
    switch (err) {
    case MTAR_ESUCCESS: return "success";
    case MTAR_EFAILURE: return "failure";
    case MTAR_EOPENFAIL: return "could not open";
    case MTAR_EREADFAIL: return "could not read";
    case MTAR_EWRITEFAIL: return "could not write";
    case MTAR_ESEEKFAIL: return "could not seek";
    case MTAR_EBADCHKSUM: return "bad checksum";
    case MTAR_ENULLRECORD: return "null record";
    case MTAR_ENOTFOUND: return "file not found";
    default: return "unknown error";
    }
}
