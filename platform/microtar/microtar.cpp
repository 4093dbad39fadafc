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

uint64_t padded(uint32_t size) { return (uint64_t{size} + kBlock - 1) / kBlock * kBlock; }

// The fields of one header block the reader uses.
struct Block {
    uint32_t size;
    uint32_t mode;
    uint32_t mtime;
    uint8_t type;
};

int read_block(mtar_t* tar, uint32_t offset, uint8_t* block, Block* fields) {
    if (tar->pos != offset) {
        const int err = seek_to(tar, offset);
        if (err) {
            return err;
        }
    }
    const int err = raw_read(tar, block, kBlock);
    if (err) {
        return err;
    }
    if (block[kChecksumOffset] == '\0') {
        return MTAR_ENULLRECORD;
    }
    uint32_t stored = 0;
    if (!parse_octal(block + kChecksumOffset, kChecksumSize, &stored) || stored != header_checksum(block) ||
        !parse_octal(block + kSizeOffset, kSizeSize, &fields->size) ||
        !parse_octal(block + kModeOffset, kModeSize, &fields->mode) ||
        !parse_octal(block + kMtimeOffset, kMtimeSize, &fields->mtime)) {
        return MTAR_EBADCHKSUM;
    }
    fields->type = block[kTypeOffset];
    return MTAR_ESUCCESS;
}

// The data of an extension entry, byte by byte, read in whole blocks into
// the caller's block buffer so that it ends where the next header starts.
struct ExtensionData {
    mtar_t* tar;
    uint8_t* block;
    uint32_t unread;  // data bytes not yet in the block
    unsigned held;    // data bytes in the block
    unsigned at;      // next byte in the block

    uint32_t remaining() const { return unread + (held - at); }

    // 1 with a byte, 0 at the end of the data, or a negative error.
    int next(uint8_t* byte) {
        if (at == held) {
            if (unread == 0) {
                return 0;
            }
            const int err = raw_read(tar, block, kBlock);
            if (err) {
                return err;
            }
            held = unread < kBlock ? unread : kBlock;
            unread -= held;
            at = 0;
        }
        *byte = block[at++];
        return 1;
    }

    // One byte that must be there: the end of the data is a malformed record.
    int need(uint8_t* byte) {
        const int got = next(byte);
        return got > 0 ? MTAR_ESUCCESS : got < 0 ? got : MTAR_EBADEXTHEADER;
    }

    // Reads exactly n bytes into out (or drops them when out is null).
    int take(char* out, uint32_t n) {
        for (uint32_t i = 0; i < n; i++) {
            uint8_t c = 0;
            const int got = next(&c);
            if (got <= 0) {
                return got < 0 ? got : MTAR_EBADEXTHEADER;
            }
            if (out != nullptr) {
                out[i] = static_cast<char>(c);
            }
        }
        return MTAR_ESUCCESS;
    }

    // Whatever is left up to the next header.
    int drop_rest() {
        held = at = 0;
        for (; unread > 0; unread -= unread < kBlock ? unread : kBlock) {
            const int err = raw_read(tar, block, kBlock);
            if (err) {
                return err;
            }
        }
        return MTAR_ESUCCESS;
    }
};

// What extension entries said about the entry that follows them.
struct Extension {
    bool seen;
    bool has_name;
    bool has_size;
    uint32_t size;
};

// A GNU 'L' entry: the name of the next entry, NUL-terminated or not.
int read_long_name(ExtensionData& data, mtar_header_t* header, Extension* ext) {
    const uint32_t size = data.remaining();
    if (size > MTAR_NAME_MAX) {
        return MTAR_ENAMETOOLONG;
    }
    const int err = data.take(header->name, size);
    if (err) {
        return err;
    }
    if (memchr(header->name, '\0', size) == nullptr) {
        if (size == MTAR_NAME_MAX) {
            return MTAR_ENAMETOOLONG;
        }
        header->name[size] = '\0';
    }
    ext->has_name = true;
    return MTAR_ESUCCESS;
}

// pax records, "<length> <key>=<value>\n" each, where the length counts the
// whole record. Only path and size matter here; linkpath and the rest are
// read past.
int read_pax_records(ExtensionData& data, mtar_header_t* header, Extension* ext) {
    while (data.remaining() > 0) {
        const uint32_t available = data.remaining();
        uint32_t length = 0, used = 0;
        uint8_t c = 0;
        for (;;) {
            const int err = data.need(&c);
            if (err) {
                return err;
            }
            used++;
            if (c == ' ' && used > 1) {
                break;
            }
            if (c < '0' || c > '9' || uint64_t{length} * 10 + (c - '0') > available) {
                return MTAR_EBADEXTHEADER;
            }
            length = length * 10 + (c - '0');
        }
        // At least one key byte, "=" and the line feed after the length.
        if (length < used + 3) {
            return MTAR_EBADEXTHEADER;
        }
        uint32_t body = length - used;  // key, "=", value, line feed
        char key[9] = {};
        uint32_t key_len = 0;
        for (;;) {
            if (body < 2) {
                return MTAR_EBADEXTHEADER;
            }
            const int err = data.need(&c);
            if (err) {
                return err;
            }
            body--;
            if (c == '=') {
                break;
            }
            if (key_len < sizeof key - 1) {
                key[key_len] = static_cast<char>(c);
            }
            key_len++;
        }
        const uint32_t value_len = body - 1;
        int err = MTAR_ESUCCESS;
        const bool is_path = key_len == 4 && memcmp(key, "path", 4) == 0;
        const bool is_size = key_len == 4 && memcmp(key, "size", 4) == 0;
        if (is_path) {
            if (value_len > MTAR_NAME_MAX - 1) {
                return MTAR_ENAMETOOLONG;
            }
            err = data.take(header->name, value_len);
            header->name[value_len] = '\0';
            // An empty value takes the header's own name back.
            ext->has_name = value_len > 0;
        } else if (is_size) {
            char digits[20] = {};
            if (value_len > sizeof digits) {
                return MTAR_EBADEXTHEADER;
            }
            err = data.take(digits, value_len);
            if (err) {
                return err;
            }
            uint64_t value = 0;
            for (uint32_t i = 0; i < value_len; i++) {
                if (digits[i] < '0' || digits[i] > '9') {
                    return MTAR_EBADEXTHEADER;
                }
                value = value * 10 + (digits[i] - '0');
                if (value > UINT32_MAX) {
                    return MTAR_EBADEXTHEADER;  // entries stay below 4 GiB here
                }
            }
            ext->has_size = value_len > 0;
            ext->size = static_cast<uint32_t>(value);
        } else {
            err = data.take(nullptr, value_len);
        }
        if (err == MTAR_ESUCCESS) {
            err = data.need(&c);
        }
        if (err) {
            return err;
        }
        if (c != '\n') {
            return MTAR_EBADEXTHEADER;
        }
    }
    return MTAR_ESUCCESS;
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

// GNU long names ('L', 'K') and pax extended headers ('x') are entries of
// their own that describe the entry after them; they are folded into that
// entry, which keeps last_header at the first of them so that reading the
// header again sees them again.
int mtar_read_header(mtar_t* tar, mtar_header_t* header) {
    tar->header_valid = false;
    memset(header, 0, sizeof(*header));
    uint8_t block[kBlock];
    Block fields = {};
    Extension ext = {};
    uint32_t offset = tar->last_header;
    for (;;) {
        const int err = read_block(tar, offset, block, &fields);
        if (err == MTAR_ENULLRECORD && ext.seen) {
            return MTAR_EBADEXTHEADER;  // nothing left for the extension to describe
        }
        if (err) {
            return err;
        }
        const uint64_t next = uint64_t{offset} + kBlock + padded(fields.size);
        if (next > UINT32_MAX) {
            return MTAR_EBADCHKSUM;
        }
        if (fields.type != 'L' && fields.type != 'K' && fields.type != 'x') {
            break;
        }
        ExtensionData data = {tar, block, fields.size, 0, 0};
        int ext_err = MTAR_ESUCCESS;
        if (fields.type == 'L') {
            ext_err = read_long_name(data, header, &ext);
        } else if (fields.type == 'x') {
            ext_err = read_pax_records(data, header, &ext);
        }
        // A link name is never used: it is only read past.
        if (ext_err == MTAR_ESUCCESS) {
            ext_err = data.drop_rest();
        }
        if (ext_err) {
            return ext_err;
        }
        ext.seen = true;
        offset = static_cast<uint32_t>(next);
    }

    header->size = ext.has_size ? ext.size : fields.size;
    header->mode = fields.mode;
    header->mtime = fields.mtime;
    const uint64_t next = uint64_t{offset} + kBlock + padded(header->size);
    if (next > UINT32_MAX) {
        return MTAR_EBADCHKSUM;
    }
    // A GNU dump directory ('D') is a directory whose data lists its content.
    header->type = fields.type == 0 ? uint32_t{MTAR_TREG} : fields.type == 'D' ? uint32_t{MTAR_TDIR} : fields.type;

    if (!ext.has_name) {
        // Only POSIX ustar has a prefix; GNU headers ("ustar  \0") keep times
        // and other fields there.
        size_t len = 0;
        if (memcmp(block + kMagicOffset, "ustar\0" "00", 8) == 0 && block[kPrefixOffset] != '\0') {
            len = copy_field(header->name, block + kPrefixOffset, kPrefixSize);
            header->name[len++] = '/';
        }
        copy_field(header->name + len, block + kNameOffset, kNameSize);
    }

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
    case MTAR_ENAMETOOLONG: return "name too long";
    case MTAR_EBADEXTHEADER: return "bad extended header";
    default: return "unknown error";
    }
}
