// The format readers on the emulated Cortex-M33, on data linked into the image:
// CRC-32, the gzip decoder (zlib's inflate built for the target) on members made
// by Python's gzip, and the update manifest (cJSON built for the target).
#include <string.h>

#include "compress.h"
#include "crc32_calc.h"
#include "qemu_board.h"
#include "qemu_test.h"
#include "readers_fixtures.h"
#include "update_manifest.h"
#include "yora_string.h"

namespace {

void crc32_matches_the_check_value_and_zlib() {
    const char check[] = "123456789";
    QEMU_CHECK_EQ(crc32_calc_buffer(0, check, 9), 0xCBF43926u);
    uint32_t crc = crc32_calc_buffer(0, kGzipText, 1000);
    crc = crc32_calc_buffer(crc, kGzipText + 1000, sizeof kGzipText - 1000);
    QEMU_CHECK_EQ(crc, kGzipTextCrc32);
}

struct Source {
    const uint8_t* data;
    size_t size;
    size_t at;
};

int32_t read_source(void* context, uint8_t* buffer, size_t size) {
    Source* s = static_cast<Source*>(context);
    size_t n = s->size - s->at < size ? s->size - s->at : size;
    n = n > 97 ? 97 : n;   // odd pieces, as a file read would cut them
    memcpy(buffer, s->data + s->at, n);
    s->at += n;
    return int32_t(n);
}

// Reads the whole stream; the last read's result in *last.
size_t inflate_all(const uint8_t* data, size_t size, uint8_t* out, size_t capacity, int32_t* last) {
    Source source{data, size, 0};
    CompressStreamDecoder* d = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, read_source, &source);
    QEMU_CHECK(d != nullptr);
    size_t have = 0;
    for(;;) {
        int32_t n = compress_stream_decoder_read(d, out + have, capacity - have > 256 ? 256 : capacity - have);
        *last = n;
        if(n <= 0) break;
        have += size_t(n);
    }
    compress_stream_decoder_free(d);
    return have;
}

uint8_t g_out[sizeof kGzipText + 64];

void gzip_decoder_reads_members_in_a_row_and_checks_trailers() {
    int32_t last = 1;
    size_t have = inflate_all(kGzipTwoMembers, sizeof kGzipTwoMembers, g_out, sizeof g_out, &last);
    QEMU_CHECK_EQ(have, sizeof kGzipText);
    QEMU_CHECK(memcmp(g_out, kGzipText, sizeof kGzipText) == 0);
    QEMU_CHECK_EQ(last, 0);
    inflate_all(kGzipDamagedTrailer, sizeof kGzipDamagedTrailer, g_out, sizeof g_out, &last);
    QEMU_CHECK(last < 0);
}

void manifest_reader_reads_linked_json() {
    static const char json[] =
        "{\"version\": 3, \"target\": 21, \"updater_stage_crc32\": 3735928559, "
        "\"updater_dfu\": \"firmware.dfu\", \"update_name\": \"r1078\"}";
    UpdateManifest* m = updater_manifest_alloc();
    QEMU_CHECK(updater_manifest_init_from_memory(m, json, sizeof json - 1));
    QEMU_CHECK_EQ(updater_manifest_get_version(m), 3u);
    QEMU_CHECK_EQ(updater_manifest_get_target(m), 21);
    QEMU_CHECK(updater_manifest_has_updater_stage_crc32(m));
    QEMU_CHECK_EQ(updater_manifest_get_updater_stage_crc32(m), 3735928559u);
    QEMU_CHECK(strcmp(yora_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathDfu)), "firmware.dfu") == 0);
    updater_manifest_free(m);
    // A target outside 0-255 takes the default, which no device has.
    static const char wide[] = "{\"target\": 277}";
    m = updater_manifest_alloc();
    QEMU_CHECK(updater_manifest_init_from_memory(m, wide, sizeof wide - 1));
    QEMU_CHECK_EQ(updater_manifest_get_target(m), 0);
    updater_manifest_free(m);
    static const char broken[] = "{\"target\": ";
    m = updater_manifest_alloc();
    QEMU_CHECK(!updater_manifest_init_from_memory(m, broken, sizeof broken - 1));
    updater_manifest_free(m);
}

constexpr QemuTestCase kCases[] = {
    {"Crc32MatchesTheCheckValueAndZlib", crc32_matches_the_check_value_and_zlib},
    {"GzipDecoderReadsMembersInARowAndChecksTrailers", gzip_decoder_reads_members_in_a_row_and_checks_trailers},
    {"ManifestReaderReadsLinkedJson", manifest_reader_reads_linked_json},
};
}  // namespace

int main() { qemu_test_run(kCases, int(sizeof kCases / sizeof kCases[0])); }
