// The Kermit sender fed arbitrary peer bytes after its Send-Init: whatever
// arrives, no crash, and every packet it sends stays well-formed (no raw
// control byte inside, a data packet within the limit it agreed to).
#include <cstdlib>
#include <vector>

#include "kermit.h"
#include "log.h"

namespace {

struct Io {
    size_t file_left = 0;
    const Kermit* kermit = nullptr;
};

int32_t read_file(void* context, uint8_t* buffer, size_t length) {
    auto* io = static_cast<Io*>(context);
    const size_t n = length < io->file_left ? length : io->file_left;
    for(size_t i = 0; i < n; ++i) buffer[i] = uint8_t(i * 37);
    io->file_left -= n;
    return int32_t(n);
}

int32_t send(void* context, const uint8_t* b, size_t n) {
    auto* io = static_cast<Io*>(context);
    if(n < 6 || b[0] != 0x01 || b[n - 1] != 0x0D) abort();
    for(size_t i = 1; i + 1 < n; ++i) {
        if(b[i] < 0x20 || b[i] == 0x7F) abort();
    }
    if(b[1] == ' ') {
        const size_t lenx = size_t(b[4] - 32) * 95 + size_t(b[5] - 32);
        if(lenx + 8 != n || lenx > io->kermit->max_ext_packet_length) abort();
    } else if(size_t(b[1] - 32) + 3 != n) {
        abort();
    }
    return int32_t(n);
}

const KermitIo kIo = {read_file, send};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    yora_log_init();
    yora_log_set_level(YoraLogLevelNone);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Io io;
    io.file_left = size ? size_t(data[0]) * 97 : 0;
    Kermit* k = kermit_alloc(&kIo, &io);
    io.kermit = k;
    kermit_start(k, 2);
    // The input in pieces: a failed feed ends a transfer, as the session does.
    for(size_t at = 1; at < size;) {
        const size_t piece = 1 + data[at] % 32;
        const size_t n = at + 1 + piece <= size ? piece : size - at - 1;
        if(n && !kermit_feed_serial_data(k, data + at + 1, n)) break;
        at += 1 + piece;
        if(at < size && data[at - 1] == 0x7E) kermit_retransmit(k);
    }
    kermit_free(k);
    return 0;
}
