/*
 * Computes a CRC-32 by table lookup, four bits at a time. The file routine rewinds the file, then
 * feeds it in 512-byte pieces through the buffer routine, carrying the running value from one
 * piece to the next.
 */
#include "crc32_calc.h"

#include <stdlib.h>

#include "yora_core.h"

namespace {

// One nibble at a time keeps the table at 64 bytes.
constexpr uint32_t kNibbleTable[16] = {
    0x00000000, 0x1DB71064, 0x3B6E20C8, 0x26D930AC, 0x76DC4190, 0x6B6B51F4, 0x4DB26158, 0x5005713C,
    0xEDB88320, 0xF00F9344, 0xD6D6A3E8, 0xCB61B38C, 0x9B64C2B0, 0x86D3D2D4, 0xA00AE278, 0xBDBDF21C,
};

constexpr size_t kFileChunk = 512;

}  // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Undoes the inversion the previous call ended with, so chained pieces give the same value as
    // one call over all the bytes; a start of 0 becomes all ones.
    crc = ~crc;
    for (size_t i = 0; i < size; i++) {
        crc ^= bytes[i];
        crc = (crc >> 4) ^ kNibbleTable[crc & 0x0F];
        crc = (crc >> 4) ^ kNibbleTable[crc & 0x0F];
    }
    return ~crc;
}

uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context) {
    yora_check(storage_file_is_open(file));
    yora_check(storage_file_seek(file, 0, true));
    const uint64_t file_size = storage_file_size(file);
    auto* buffer = static_cast<uint8_t*>(malloc(kFileChunk));
    uint32_t crc = 0;
    uint64_t total = 0;
    while (total < file_size) {
        const size_t got = storage_file_read(file, buffer, kFileChunk);
        if (got == 0) {
            break;
        }
        total += got;
        // With full reads, a 1300-byte file reports 39 and 78, and nothing after its last 276
        // bytes.
        if (progress_cb != nullptr && total % kFileChunk == 0) {
            progress_cb(static_cast<uint8_t>(total * 100 / file_size), context);
        }
        crc = crc32_calc_buffer(crc, buffer, got);
    }
    free(buffer);
    return crc;
}
