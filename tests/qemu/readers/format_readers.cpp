// The format readers on the emulated Cortex-M33, on data linked into the image:
// CRC-32, the gzip decoder (zlib's inflate built for the target) on members made
// by Python's gzip, the heatshrink decoder through the same stream interface,
// the update manifest (cJSON built for the target), and on files of the
// linked storage (linked_storage.h) the DfuSe reader, the resource manifest
// reader and the tar reader (plain, gzip and heatshrink archives of Python's
// tarfile, unpacked and compared entry by entry).
#include <string.h>

#include "chip_flash.h"
#include "compress.h"
#include "crc32_calc.h"
#include "dfu_file.h"
#include "linked_storage.h"
#include "manifest.h"
#include "qemu_board.h"
#include "qemu_test.h"
#include "readers_fixtures.h"
#include "tar_archive.h"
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

// Heatshrink data carries no check: what shows a broken decoder is the text
// itself, at both stream parameters and with an input buffer smaller than a
// back-reference, and a cut stream failing instead of padding the text.
// As heatshrink's own documentation gives it for "this is a test" (window 8,
// lookahead 4).
constexpr uint8_t kHeatshrinkSample[] = {0xba, 0x5a, 0x2d, 0x37, 0x39, 0x00, 0x08,
                                         0xac, 0x32, 0x0b, 0xa5, 0x96, 0xe7, 0x74};
struct HeatshrinkCase {
    const char* name;
    const uint8_t* data;
    size_t size;
    CompressConfigHeatshrink config;
    size_t text_size;
};
const HeatshrinkCase kHeatshrinkCases[] = {
    {"window 8, lookahead 4", kHeatshrinkW8L4, sizeof kHeatshrinkW8L4, {8, 4, 64}, 2000},
    {"window 10, lookahead 5", kHeatshrinkW10L5, sizeof kHeatshrinkW10L5, {10, 5, 1}, 2000},
    {"published sample", kHeatshrinkSample, sizeof kHeatshrinkSample, {8, 4, 16}, 14},
};

void heatshrink_decoder_reads_linked_streams() {
    for(const HeatshrinkCase& c : kHeatshrinkCases) {
        Source source{c.data, c.size, 0};
        CompressStreamDecoder* d = compress_stream_decoder_alloc(CompressTypeHeatshrink, &c.config, read_source, &source);
        if(!QEMU_CHECK(d != nullptr)) continue;
        const char* want = c.data == kHeatshrinkSample ? "this is a test" : reinterpret_cast<const char*>(kGzipText);
        bool same = compress_stream_decoder_read(d, g_out, c.text_size) == int32_t(c.text_size) &&
                    memcmp(g_out, want, c.text_size) == 0;
        // Skipping forward lands where reading would have.
        same = same && compress_stream_decoder_reset(d);
        source.at = 0;
        same = same && compress_stream_decoder_seek(d, c.text_size / 2) &&
               compress_stream_decoder_tell(d) == c.text_size / 2 &&
               compress_stream_decoder_read(d, g_out, 4) == 4 && memcmp(g_out, want + c.text_size / 2, 4) == 0;
        // Past the end of the stream there is nothing to give.
        same = same && compress_stream_decoder_read(d, g_out, c.text_size) < 0;
        compress_stream_decoder_free(d);
        if(!QEMU_CHECK(same)) qemu_test_note(c.name);
    }
    // Parameters outside the format are refused at the start.
    Source none{kHeatshrinkSample, 0, 0};
    const CompressConfigHeatshrink wrong[] = {{3, 2, 16}, {8, 8, 16}, {16, 4, 16}, {8, 4, 0}};
    for(const CompressConfigHeatshrink& w : wrong)
        QEMU_CHECK(compress_stream_decoder_alloc(CompressTypeHeatshrink, &w, read_source, &none) == nullptr);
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

// --- files of the linked storage ------------------------------------------------------
// The flash-size word of a 4 MiB part (the emulated board has no such word).
const uint8_t kFlashSizeWord[2] = {0x00, 0x10};
}  // namespace

extern "C" const volatile uint8_t* chip_flash_memory(uint32_t address, size_t length) {
    if(address == CHIP_FLASH_SIZE_WORD_ADDRESS && length <= 2) return kFlashSizeWord;
    return nullptr;
}

namespace {
File* open_linked(const char* path) {
    File* f = storage_file_alloc(linked_storage());
    QEMU_CHECK(storage_file_open(f, path, FSAM_READ, FSOM_OPEN_EXISTING));
    return f;
}

// What the page task was handed, page by page.
struct PageSeen {
    uint16_t page;
    uint16_t length;
    bool contents_right;
};
PageSeen g_pages[8];
int g_page_count;
uint8_t g_last_progress;

uint8_t pattern_byte(uint32_t i, uint8_t seed) { return uint8_t(seed + i / 8192 * 7 + i * 13); }

bool note_page(uint16_t page, const uint8_t* data, uint16_t length) {
    // Each element's pattern starts at its own first byte (see make_fixtures.py).
    static const struct {
        uint32_t address;
        uint8_t seed;
    } kElements[] = {{0x08000000, 1}, {0x08010000, 2}, {0x08020000, 3}};
    const uint32_t address = CHIP_FLASH_BASE + uint32_t(page) * CHIP_FLASH_PAGE_SIZE;
    bool right = false;
    for(const auto& e : kElements) {
        if(address < e.address || address >= e.address + 3 * 8192) continue;
        right = true;
        for(uint16_t i = 0; i < length; i++) right = right && data[i] == pattern_byte(address - e.address + i, e.seed);
    }
    if(g_page_count < 8) g_pages[g_page_count] = PageSeen{page, length, right};
    g_page_count++;
    return true;
}

void dfuse_reader_checks_and_walks_a_linked_file() {
    linked_storage_add("/ext/a.dfu", kDfuse, sizeof kDfuse);
    linked_storage_add("/ext/other.dfu", kDfuseOtherProduct, sizeof kDfuseOtherProduct);
    const DfuValidationParams device = {0x0483, 0xDF11, 0xFFFF};
    File* f = open_linked("/ext/a.dfu");
    const uint8_t targets = dfu_file_validate_headers(f, &device);
    QEMU_CHECK_EQ(targets, 2);
    QEMU_CHECK(dfu_file_validate_crc(f, [](uint8_t, void*) {}, nullptr));
    g_page_count = 0;
    g_last_progress = 0;
    DfuUpdateTask task = {note_page, [](uint8_t progress, void*) { g_last_progress = progress; }, nullptr, nullptr};
    QEMU_CHECK(dfu_file_process_targets(&task, f, targets));
    QEMU_CHECK_EQ(g_last_progress, 100);
    // Three full pages, one short page at 0x08010000, the second target's page.
    const PageSeen want[] = {{0, 8192, true}, {1, 8192, true}, {2, 8192, true}, {8, 100, true}, {16, 8192, true}};
    bool same = g_page_count == 5;
    for(int i = 0; same && i < 5; i++)
        same = g_pages[i].page == want[i].page && g_pages[i].length == want[i].length && g_pages[i].contents_right;
    QEMU_CHECK(same);
    storage_file_free(f);

    f = open_linked("/ext/other.dfu");
    QEMU_CHECK_EQ(dfu_file_validate_headers(f, &device), 0);   // another product
    storage_file_free(f);

    // One flipped bit anywhere fails the CRC.
    static uint8_t damaged[sizeof kDfuse];
    memcpy(damaged, kDfuse, sizeof kDfuse);
    damaged[300] ^= 0x10;
    linked_storage_add("/ext/damaged.dfu", damaged, sizeof damaged);
    f = open_linked("/ext/damaged.dfu");
    QEMU_CHECK(!dfu_file_validate_crc(f, [](uint8_t, void*) {}, nullptr));
    storage_file_free(f);
}

// Forwards past the unknown type and the blank lines, then back the same way.
void resource_manifest_reader_walks_a_linked_file_both_ways() {
    linked_storage_add("/ext/Manifest", kResourceManifest, sizeof kResourceManifest);
    ResourceManifestReader* reader = resource_manifest_reader_alloc(linked_storage());
    QEMU_CHECK(resource_manifest_reader_open(reader, "/ext/Manifest"));
    struct Want {
        ResourceManifestEntryType type;
        const char* name;
        uint32_t size;
    };
    const Want want[] = {{ResourceManifestEntryTypeVersion, "1", 0},
                         {ResourceManifestEntryTypeTimestamp, "1700000000", 0},
                         {ResourceManifestEntryTypeDirectory, "dolphin", 0},
                         {ResourceManifestEntryTypeFile, "dolphin/idle.bm", 4096},
                         {ResourceManifestEntryTypeFile, "dolphin/big.bin", 4294967295u}};
    constexpr int kCount = sizeof want / sizeof want[0];
    auto matches = [](const ResourceManifestEntry* e, const Want& w) {
        return e && e->type == w.type && strcmp(yora_string_get_cstr(e->name), w.name) == 0 &&
               (w.type != ResourceManifestEntryTypeFile || e->size == w.size);
    };
    bool forward = true;
    for(int i = 0; i < kCount; i++) {
        ResourceManifestEntry* e = resource_manifest_reader_next(reader);
        forward = forward && matches(e, want[i]);
        if(i == 3) forward = forward && e && e->hash[0] == 0x00 && e->hash[1] == 0x11 && e->hash[15] == 0xFF;
    }
    QEMU_CHECK(forward);
    QEMU_CHECK(resource_manifest_reader_next(reader) == nullptr);
    bool backward = true;
    for(int i = kCount - 1; i >= 0; i--) backward = backward && matches(resource_manifest_reader_previous(reader), want[i]);
    QEMU_CHECK(backward);
    QEMU_CHECK(resource_manifest_reader_previous(reader) == nullptr);
    resource_manifest_reader_free(reader);
}

// Unpacks below /ext/out and compares every entry of the packed tree.
bool unpacked_tree_is_whole() {
    char path[96];
    bool whole = true;
    for(const TreeEntry& e : kTree) {
        strcpy(path, "/ext/out/");
        strcat(path, e.name);
        size_t size = 0;
        const uint8_t* data = linked_storage_contents(path, &size);
        bool right = e.directory ? linked_storage_is_directory(path)
                                 : data && size == e.size && memcmp(data, kTreeContents + e.offset, size) == 0;
        if(!right) qemu_test_note(path);
        whole = whole && right;
    }
    return whole;
}

void tar_reader_unpacks_linked_archives_in_every_coding() {
    struct Archive {
        const char* path;
        const uint8_t* data;
        size_t size;
        TarOpenMode mode;
    };
    const Archive archives[] = {
        {"/ext/tree.tar", kTreeTar, sizeof kTreeTar, TarOpenModeRead},
        {"/ext/tree.tgz", kTreeTarGzip, sizeof kTreeTarGzip, TarOpenModeReadGzip},
        {"/ext/tree.ths", kTreeTarHeatshrink, sizeof kTreeTarHeatshrink, TarOpenModeReadHeatshrink},
        {"/ext/tree.tgz", kTreeTarGzip, sizeof kTreeTarGzip, TarOpenModeReadAuto},
        {"/ext/tree.ths", kTreeTarHeatshrink, sizeof kTreeTarHeatshrink, TarOpenModeReadAuto},
        {"/ext/tree.tar", kTreeTar, sizeof kTreeTar, TarOpenModeReadAuto},
    };
    for(const Archive& a : archives) {
        linked_storage_clear_written();
        linked_storage_add(a.path, a.data, a.size);
        TarArchive* tar = tar_archive_alloc(linked_storage());
        bool ok = QEMU_CHECK(tar_archive_open(tar, a.path, a.mode));
        ok = QEMU_CHECK(ok && tar_archive_check(tar)) && ok;
        ok = QEMU_CHECK(ok && tar_archive_unpack_to(tar, "/ext/out", nullptr)) && ok;
        ok = QEMU_CHECK(ok && unpacked_tree_is_whole()) && ok;
        if(!ok) qemu_test_note(a.path);
        tar_archive_free(tar);
    }
    // Cut inside the first file's data: the unpack fails and leaves no part of it.
    linked_storage_clear_written();
    linked_storage_add("/ext/cut.tar", kTreeTar, 3 * 512 + 300);
    TarArchive* tar = tar_archive_alloc(linked_storage());
    QEMU_CHECK(tar_archive_open(tar, "/ext/cut.tar", TarOpenModeRead));
    QEMU_CHECK(!tar_archive_check(tar));
    tar_archive_free(tar);
    tar = tar_archive_alloc(linked_storage());
    QEMU_CHECK(tar_archive_open(tar, "/ext/cut.tar", TarOpenModeRead));
    QEMU_CHECK(!tar_archive_unpack_to(tar, "/ext/out", nullptr));
    size_t size;
    QEMU_CHECK(linked_storage_contents("/ext/out/dir/sub/a.txt", &size) == nullptr);
    tar_archive_free(tar);
    linked_storage_clear_written();
}

constexpr QemuTestCase kCases[] = {
    {"Crc32MatchesTheCheckValueAndZlib", crc32_matches_the_check_value_and_zlib},
    {"GzipDecoderReadsMembersInARowAndChecksTrailers", gzip_decoder_reads_members_in_a_row_and_checks_trailers},
    {"HeatshrinkDecoderReadsLinkedStreams", heatshrink_decoder_reads_linked_streams},
    {"ManifestReaderReadsLinkedJson", manifest_reader_reads_linked_json},
    {"DfuseReaderChecksAndWalksALinkedFile", dfuse_reader_checks_and_walks_a_linked_file},
    {"ResourceManifestReaderWalksALinkedFileBothWays", resource_manifest_reader_walks_a_linked_file_both_ways},
    {"TarReaderUnpacksLinkedArchivesInEveryCoding", tar_reader_unpacks_linked_archives_in_every_coding},
};
}  // namespace

int main() { qemu_test_run(kCases, int(sizeof kCases / sizeof kCases[0])); }
