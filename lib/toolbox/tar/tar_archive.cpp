/*
 * Opens tar archives, plain or compressed, and unpacks or checks them. tar_archive_open settles
 * the format and puts one of two operation tables under microtar, one reading the File directly
 * and one reading through a decoder, so the code that walks the entries is the same for both.
 * Unpacking hands each header to unpack_entry, which filters it, normalizes its name and creates
 * the directory or file. Unpacking and checking need an open archive, and both start from its
 * first entry.
 */
#include "tar_archive.h"

#include <stdlib.h>
#include <string.h>

#include "compress.h"
#include "microtar.h"
#include "path.h"
#include "tar_entry_name.h"
#include "yora_core.h"

#define TAG "TarArch"

namespace {

constexpr size_t kCopyBufferSize = 16384;
constexpr size_t kDrainChunk = 1024;
constexpr uint16_t kHeatshrinkInputBuffer = 16384;
constexpr int kOpenAttempts = 10;
constexpr uint32_t kOpenRetryDelayMs = 25;

// Little-endian "HSDS" and the parameters of the stream that follows.
struct HeatshrinkStreamHeader {
    uint32_t magic;
    uint8_t version;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
};
// Counted as 4 + 1 + 1 + 1 bytes in the file; sizeof the struct may include padding and must not
// be used for it.
constexpr size_t kHeatshrinkHeaderSize = 7;
constexpr uint8_t kHeatshrinkMagic[4] = {'H', 'S', 'D', 'S'};
constexpr uint8_t kGzipMagic[3] = {0x1F, 0x8B, 0x08};
constexpr uint8_t kUstarMagic[8] = {'u', 's', 't', 'a', 'r', 0, '0', '0'};
constexpr uint32_t kUstarMagicOffset = 257;

struct CompressStream {
    // Borrowed from TarArchive: compress_close closes it but does not free it.
    File* stream;
    CompressStreamDecoder* decoder;
    // File offset of the first byte for the decoder: 7 for heatshrink, 0 for gzip, whose header is
    // left to the decoder.
    size_t header_skip;
};

struct TarArchiveDirectoryOpParams {
    TarArchive* archive;
    const char* work_dir;
    TarArchiveNameConverter converter;
};

}  // namespace

struct TarArchive {
    Storage* storage;
    File* stream;
    // Its stream is the File itself for plain archives and a CompressStream for compressed ones;
    // the operation table given to mtar_init has to match.
    mtar_t tar;
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
    TarOpenMode mode;
    bool is_open;
};

namespace {

// ---- plain file under the reader ---------------------------------------

File* file_of(mtar_t* tar) { return static_cast<File*>(tar->stream); }

int file_read(mtar_t* tar, void* data, unsigned size) {
    return storage_file_read(file_of(tar), data, size) == size ? MTAR_ESUCCESS : MTAR_EREADFAIL;
}

int file_write(mtar_t* tar, const void* data, unsigned size) {
    return storage_file_write(file_of(tar), data, size) == size ? MTAR_ESUCCESS : MTAR_EWRITEFAIL;
}

int file_seek(mtar_t* tar, unsigned offset) {
    return storage_file_seek(file_of(tar), offset, true) ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

int file_close(mtar_t* tar) {
    storage_file_close(file_of(tar));
    return MTAR_ESUCCESS;
}

constexpr mtar_ops_t kFileOps = {file_read, file_write, file_seek, file_close};

// ---- decoder under the reader ------------------------------------------

CompressStream* compress_of(mtar_t* tar) { return static_cast<CompressStream*>(tar->stream); }

// A count of 0 can mean the end of the file or a failed read; the File's error tells them apart,
// and only the failure gives -1.
int32_t compress_source_read(void* context, uint8_t* buffer, size_t size) {
    File* file = static_cast<File*>(context);
    const size_t got = storage_file_read(file, buffer, size);
    if (got == 0 && storage_file_get_error(file) != FSE_OK) {
        return -1;
    }
    return static_cast<int32_t>(got);
}

int compress_read(mtar_t* tar, void* data, unsigned size) {
    const int32_t got = compress_stream_decoder_read(compress_of(tar)->decoder, static_cast<uint8_t*>(data), size);
    return got == static_cast<int32_t>(size) ? MTAR_ESUCCESS : MTAR_EREADFAIL;
}

int compress_write(mtar_t*, const void*, unsigned) { return MTAR_EWRITEFAIL; }

// The file goes back to the first compressed byte before the decoder is reset, so that both start
// again from the same place.
bool compress_rewind(CompressStream* cs) {
    return storage_file_seek(cs->stream, static_cast<uint32_t>(cs->header_skip), true) &&
           compress_stream_decoder_reset(cs->decoder);
}

int compress_seek(mtar_t* tar, unsigned offset) {
    CompressStream* cs = compress_of(tar);
    bool ok = true;
    // The decoder only moves forward; anything behind is reached from the start.
    if (offset == 0 || offset < compress_stream_decoder_tell(cs->decoder)) {
        // offset counts unpacked bytes. From 1536, a seek to 512 restarts and decodes 512 bytes
        // again, while a seek to 2048 only decodes forward.
        ok = compress_rewind(cs);
    }
    if (ok && offset > 0) {
        ok = compress_stream_decoder_seek(cs->decoder, offset);
    }
    return ok ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

// The decoder reads through the File, so it is freed before the File is closed.
int compress_close(mtar_t* tar) {
    CompressStream* cs = compress_of(tar);
    compress_stream_decoder_free(cs->decoder);
    storage_file_close(cs->stream);
    free(cs);
    return MTAR_ESUCCESS;
}

constexpr mtar_ops_t kCompressOps = {compress_read, compress_write, compress_seek, compress_close};

// ---- detection -----------------------------------------------------------

bool magic_at(File* file, uint32_t offset, const uint8_t* magic, size_t magic_size, size_t read_size) {
    uint8_t buf[8] = {};
    // A file too short for the read counts as no match, not as an error.
    if (!storage_file_seek(file, offset, true) || storage_file_read(file, buf, read_size) != read_size) {
        return false;
    }
    return memcmp(buf, magic, magic_size) == 0;
}

// Fails only when the file cannot be opened; a file without a known magic is still accepted.
bool detect_mode(Storage* storage, const char* path, TarOpenMode* mode) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if (!ok) {
        YORA_LOG_E(TAG, "Cannot open file: %s", path);
    } else if (magic_at(file, 0, kHeatshrinkMagic, 4, 4)) {
        YORA_LOG_D(TAG, "Heatshrink detected");
        *mode = TarOpenModeReadHeatshrink;
    } else if (magic_at(file, 0, kGzipMagic, 3, 4)) {
        YORA_LOG_D(TAG, "Gzip detected");
        *mode = TarOpenModeReadGzip;
    } else if (magic_at(file, kUstarMagicOffset, kUstarMagic, 8, 8)) {
        YORA_LOG_D(TAG, "Tarball detected");
        *mode = TarOpenModeRead;
    } else {
        // Older tar files carry no ustar magic, so its absence does not rule out a tar.
        YORA_LOG_W(TAG, "File format cannot be recognized, assuming TAR");
        *mode = TarOpenModeRead;
    }
    storage_file_free(file);
    return ok;
}

// Expects archive->stream open with the position at header_skip. On failure archive->tar is not
// set up, and the caller closes the File.
bool open_compressed(TarArchive* archive, CompressType type, const void* config, size_t header_skip) {
    CompressStreamDecoder* decoder =
        compress_stream_decoder_alloc(type, config, compress_source_read, archive->stream);
    if (decoder == nullptr) {
        return false;
    }
    auto* cs = static_cast<CompressStream*>(calloc(1, sizeof(CompressStream)));
    cs->stream = archive->stream;
    cs->decoder = decoder;
    cs->header_skip = header_skip;
    // From here the tar owns cs, and mtar_close frees it through compress_close.
    mtar_init(&archive->tar, &kCompressOps, cs);
    return true;
}

bool open_heatshrink(TarArchive* archive) {
    uint8_t raw[kHeatshrinkHeaderSize];
    if (storage_file_read(archive->stream, raw, sizeof raw) != sizeof raw) {
        return false;
    }
    HeatshrinkStreamHeader header = {};
    // Built byte by byte, so the result does not depend on the processor's byte order: 48 53 44 53
    // in the file gives 0x53445348.
    header.magic = uint32_t{raw[0]} | uint32_t{raw[1]} << 8 | uint32_t{raw[2]} << 16 | uint32_t{raw[3]} << 24;
    header.version = raw[4];
    header.window_sz2 = raw[5];
    header.lookahead_sz2 = raw[6];
    // Tested here too because a caller can ask for this mode directly, without detect_mode.
    if (header.magic != 0x53445348u) {
        return false;
    }
    const CompressConfigHeatshrink config = {header.window_sz2, header.lookahead_sz2, kHeatshrinkInputBuffer};
    return open_compressed(archive, CompressTypeHeatshrink, &config, kHeatshrinkHeaderSize);
}

// ---- unpacking -----------------------------------------------------------

// Every byte must reach the card and the file must close cleanly, or a full
// card would leave a truncated file behind a successful unpack.
bool extract_file(TarArchive* archive, const char* path, uint32_t size) {
    File* out = storage_file_alloc(archive->storage);
    auto* buffer = static_cast<uint8_t*>(malloc(kCopyBufferSize));
    YoraString* parent = yora_string_alloc();
    path_extract_dirname(path, parent);

    bool opened = false;
    // Up to ten attempts, each making the parent path before opening; a failed open waits 25 ms,
    // so the waits add up to at most 250 ms.
    for (int attempt = 0; attempt < kOpenAttempts && !opened; attempt++) {
        const int retries = kOpenAttempts - attempt - 1;
        if (!storage_simply_mkpath(archive->storage, yora_string_get_cstr(parent))) {
            YORA_LOG_W(TAG, "Failed to create parent path '%s', retries: %d", yora_string_get_cstr(parent),
                       retries);
            continue;
        }
        opened = storage_file_open(out, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
        if (!opened) {
            YORA_LOG_W(TAG, "Failed to open '%s', retries: %d", path, retries);
            storage_file_close(out);
            yora_delay_ms(kOpenRetryDelayMs);
        }
    }

    bool ok = opened;
    uint32_t remaining = size;
    // A size of 40000 goes as 16384, 16384 and 7232 bytes; a size of 0 skips the loop and leaves
    // an empty file.
    while (ok && remaining > 0) {
        const uint32_t chunk = remaining < kCopyBufferSize ? remaining : kCopyBufferSize;
        if (mtar_read_data(&archive->tar, buffer, chunk) != MTAR_ESUCCESS) {
            YORA_LOG_E(TAG, "Failed to read %lu bytes for '%s'", static_cast<unsigned long>(chunk), path);
            ok = false;
        } else if (storage_file_write(out, buffer, chunk) != chunk) {
            YORA_LOG_E(TAG, "Failed to write %lu bytes to '%s'", static_cast<unsigned long>(chunk), path);
            ok = false;
        }
        remaining -= chunk;
    }
    if (opened && !storage_file_close(out)) {
        YORA_LOG_E(TAG, "Failed to close '%s'", path);
        ok = false;
    }
    // Nothing that looks installed may stay of a file not wholly written.
    if (opened && !ok && storage_common_remove(archive->storage, path) != FSE_OK) {
        YORA_LOG_E(TAG, "Failed to remove partly written '%s'", path);
    }
    storage_file_free(out);
    yora_string_free(parent);
    free(buffer);
    return ok;
}

// The end-of-archive blocks come before the end of the compressed data, and
// gzip checks its data only at the trailer: read to the end so that a damaged
// or cut archive fails. Heatshrink data carries no check.
bool check_compressed_end(TarArchive* archive) {
    if (archive->mode != TarOpenModeReadGzip) {
        return true;
    }
    CompressStream* cs = compress_of(&archive->tar);
    auto* scratch = static_cast<uint8_t*>(malloc(kDrainChunk));
    int32_t got = 0;
    // The bytes are thrown away; only the last count matters, 0 for a proper end and negative for
    // an error.
    while ((got = compress_stream_decoder_read(cs->decoder, scratch, kDrainChunk)) > 0) {
    }
    free(scratch);
    if (got != 0) {
        YORA_LOG_E(TAG, "Archive data check failed after the last entry");
    }
    return got == 0;
}

// One entry; false fails the unpack.
bool unpack_entry(TarArchiveDirectoryOpParams* op, const mtar_header_t* header) {
    TarArchive* archive = op->archive;
    const bool is_dir = header->type == MTAR_TDIR;
    // The filter sees the name as stored in the archive, before conversion. Its refusal skips the
    // entry and still counts as success.
    if (archive->unpack_cb != nullptr && !archive->unpack_cb(header->name, is_dir, archive->unpack_cb_context)) {
        YORA_LOG_W(TAG, "filter: skipping entry \"%s\"", header->name);
        return true;
    }
    if (!is_dir && header->type != MTAR_TREG) {
        YORA_LOG_W(TAG, "not extracting unsupported type \"%s\"", header->name);
        return true;
    }
    if (is_dir && strcmp(header->name, "/") == 0) {
        return true;
    }
    // A copy, as conversion and normalizing change it while the messages still need the stored
    // name.
    YoraString* name = yora_string_alloc_set_str(header->name);
    YoraString* full_path = yora_string_alloc();
    bool ok = true;
    if (is_dir) {
        // An empty result here names the destination itself and is accepted without creating
        // anything.
        if (!tar_entry_name_normalize(name)) {
            YORA_LOG_E(TAG, "refusing entry \"%s\" outside the destination", header->name);
            ok = false;
        } else if (!yora_string_empty(name)) {
            path_concat(op->work_dir, yora_string_get_cstr(name), full_path);
            ok = storage_simply_mkpath(archive->storage, yora_string_get_cstr(full_path));
            if (!ok) {
                YORA_LOG_E(TAG, "Failed to create directory '%s'", yora_string_get_cstr(full_path));
            }
        }
    } else {
        YORA_LOG_D(TAG, "Extracting %u bytes to '%s'", static_cast<unsigned>(header->size), header->name);
        // Runs before normalizing, so that the name it produces is checked as well. Directory
        // names are not converted.
        if (op->converter != nullptr) {
            op->converter(name);
        }
        // Unlike a directory, a file cannot do with an empty name: its path would be the
        // destination itself.
        if (!tar_entry_name_normalize(name) || yora_string_empty(name)) {
            YORA_LOG_E(TAG, "refusing entry \"%s\" outside the destination", header->name);
            ok = false;
        } else {
            path_concat(op->work_dir, yora_string_get_cstr(name), full_path);
            ok = extract_file(archive, yora_string_get_cstr(full_path), header->size);
        }
    }
    yora_string_free(full_path);
    yora_string_free(name);
    return ok;
}

}  // namespace

TarArchive* tar_archive_alloc(Storage* storage) {
    yora_check(storage);
    // Zeroed memory leaves is_open false and unpack_cb null, so no entry is filtered until a
    // callback is set.
    auto* archive = static_cast<TarArchive*>(calloc(1, sizeof(TarArchive)));
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    return archive;
}

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    yora_check(archive);
    yora_check(path);
    // A second open would overwrite archive->tar and lose the decoder it may hold.
    yora_check(!archive->is_open);
    if (mode == TarOpenModeReadAuto && !detect_mode(archive->storage, path, &mode)) {
        return false;
    }
    FS_AccessMode access = FSAM_READ;
    FS_OpenMode open_mode = FSOM_OPEN_EXISTING;
    switch (mode) {
    case TarOpenModeWrite:
        access = FSAM_WRITE;
        open_mode = FSOM_CREATE_ALWAYS;
        break;
    case TarOpenModeRead:
    case TarOpenModeReadGzip:
    case TarOpenModeReadHeatshrink:
        break;
    default:
        return false;
    }
    if (!storage_file_open(archive->stream, path, access, open_mode)) {
        storage_file_close(archive->stream);
        return false;
    }
    bool ok = true;
    if (mode == TarOpenModeReadHeatshrink) {
        ok = open_heatshrink(archive);
    } else if (mode == TarOpenModeReadGzip) {
        ok = open_compressed(archive, CompressTypeGzip, nullptr, 0);
    } else {
        mtar_init(&archive->tar, &kFileOps, archive->stream);
    }
    if (!ok) {
        // The tar was not set up, so the File is closed directly. is_open stays false: the archive
        // can be opened again, and tar_archive_free will not call mtar_close.
        storage_file_close(archive->stream);
        return false;
    }
    archive->mode = mode;
    archive->is_open = true;
    return true;
}

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context) {
    yora_check(archive);
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

// Both numbers count bytes of the archive file as stored, so for a compressed archive they can be
// compared with each other but not with unpacked sizes.
bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total) {
    yora_check(archive);
    if (archive->mode == TarOpenModeWrite) {
        return false;
    }
    if (processed != nullptr) {
        *processed = static_cast<int32_t>(storage_file_tell(archive->stream));
    }
    if (total != nullptr) {
        *total = static_cast<int32_t>(storage_file_size(archive->stream));
    }
    return true;
}

bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter) {
    yora_check(archive);
    yora_check(destination);
    yora_check(archive->is_open);
    YORA_LOG_I(TAG, "Restoring '%s'", destination);
    TarArchiveDirectoryOpParams op = {archive, destination, converter};
    // Lets an archive be unpacked after tar_archive_check or an earlier unpack has moved through
    // it.
    int err = mtar_rewind(&archive->tar);
    mtar_header_t header;
    while (err == MTAR_ESUCCESS && (err = mtar_read_header(&archive->tar, &header)) == MTAR_ESUCCESS) {
        // The first failed entry ends the unpack; entries written before it stay.
        if (!unpack_entry(&op, &header)) {
            return false;
        }
        // Moves on from the header whether or not the data was read, so skipped entries need no
        // handling of their own.
        err = mtar_next(&archive->tar);
    }
    // A null record is the regular end of a tar, so this one error code means success; with any
    // other the walk broke off early.
    if (err != MTAR_ENULLRECORD) {
        YORA_LOG_E(TAG, "Archive read failed: %s", mtar_strerror(err));
        return false;
    }
    return check_compressed_end(archive);
}

// Walks the headers and applies the name rules of unpack_entry without writing. Names are tested
// as stored: neither the converter nor the filter takes part.
bool tar_archive_check(TarArchive* archive) {
    yora_check(archive);
    yora_check(archive->is_open);
    int err = mtar_rewind(&archive->tar);
    mtar_header_t header;
    YoraString* name = yora_string_alloc();
    bool names_ok = true;
    while (names_ok && err == MTAR_ESUCCESS && (err = mtar_read_header(&archive->tar, &header)) == MTAR_ESUCCESS) {
        const bool is_dir = header.type == MTAR_TDIR;
        if ((is_dir && strcmp(header.name, "/") != 0) || header.type == MTAR_TREG) {
            yora_string_set_str(name, header.name);
            if (!tar_entry_name_normalize(name) || (!is_dir && yora_string_empty(name))) {
                YORA_LOG_E(TAG, "refusing entry \"%s\" outside the destination", header.name);
                names_ok = false;
            }
        }
        if (names_ok) err = mtar_next(&archive->tar);
    }
    yora_string_free(name);
    // Tested before err, which still holds MTAR_ESUCCESS after a refused name.
    if (!names_ok) return false;
    if (err != MTAR_ENULLRECORD) {
        YORA_LOG_E(TAG, "Archive read failed: %s", mtar_strerror(err));
        return false;
    }
    return true;
}

void tar_archive_free(TarArchive* archive) {
    yora_check(archive);
    // Closing goes through the operation table, which is set up only by a successful open, and
    // uses the File, so it comes before storage_file_free.
    if (archive->is_open) {
        mtar_close(&archive->tar);
    }
    storage_file_free(archive->stream);
    free(archive);
}
