// The tar reader over arbitrary bytes: every header it accepts must describe
// data it can then read or skip, names stay terminated, and the walk ends.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "microtar.h"

namespace {

struct MemoryArchive {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

MemoryArchive* archive_of(mtar_t* tar) { return static_cast<MemoryArchive*>(tar->stream); }

int memory_read(mtar_t* tar, void* data, unsigned size) {
    MemoryArchive* a = archive_of(tar);
    if (a->pos > a->size || size > a->size - a->pos) return MTAR_EREADFAIL;
    std::memcpy(data, a->data + a->pos, size);
    a->pos += size;
    return MTAR_ESUCCESS;
}

int memory_write(mtar_t*, const void*, unsigned) { return MTAR_EWRITEFAIL; }

int memory_seek(mtar_t* tar, unsigned offset) {
    MemoryArchive* a = archive_of(tar);
    if (offset > a->size) return MTAR_ESEEKFAIL;
    a->pos = offset;
    return MTAR_ESUCCESS;
}

int memory_close(mtar_t*) { return MTAR_ESUCCESS; }

constexpr mtar_ops_t kOps = {memory_read, memory_write, memory_seek, memory_close};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    // How much of each entry to read before moving on, in 64-byte steps.
    const unsigned read_steps = in.take_byte();
    MemoryArchive archive = {in.rest(), in.rest_size(), 0};
    mtar_t tar;
    mtar_init(&tar, &kOps, &archive);
    if (mtar_rewind(&tar) != MTAR_ESUCCESS) std::abort();

    static uint8_t buffer[16384];
    mtar_header_t header;
    // Every accepted header moves the walk on by at least one block.
    for (size_t entries = 0; mtar_read_header(&tar, &header) == MTAR_ESUCCESS; entries++) {
        if (entries > archive.size / 512) std::abort();
        if (std::memchr(header.name, '\0', sizeof header.name) == nullptr) std::abort();
        uint32_t left = header.size;
        uint32_t budget = read_steps * 64u;
        while (left > 0 && budget > 0) {
            const uint32_t chunk = std::min<uint32_t>({left, budget, sizeof buffer});
            if (mtar_read_data(&tar, buffer, chunk) != MTAR_ESUCCESS) break;
            left -= chunk;
            budget -= chunk;
        }
        // Asking for more than the entry holds is refused, never served.
        if (left == 0 && mtar_read_data(&tar, buffer, 1) == MTAR_ESUCCESS) std::abort();
        if (mtar_next(&tar) != MTAR_ESUCCESS) break;
    }
    mtar_close(&tar);
    return 0;
}
