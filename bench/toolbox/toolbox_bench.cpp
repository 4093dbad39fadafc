// Extraction of a GNU-tar .tar.gz through the tar archive module (files on a
// host directory behind the storage API), gzip decoding and CRC-32, each
// timed next to the host's own implementation on the same bytes in the same
// run, best of three. Prints MB/s (10^6 bytes of unpacked data per second)
// and ours/theirs (above 1: ours is faster).
//
//   toolbox_bench [megabytes]     (default 50)
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "bench_archive.h"
#include "compress.h"
#include "crc32_calc.h"
#include "host_dir_storage.h"
#include "tar_archive.h"
#include "yora_core.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// A read position in a buffer that the caller owns and must keep alive while a decoder reads from
// it. Each decoding needs a new one that starts at offset 0.
struct MemorySource {
    const Bytes* data;
    size_t offset;
};

// The decoder's input callback: it copies at most what is left and moves the offset on. At the end
// of the data it returns 0.
int32_t memory_read(void* context, uint8_t* buffer, size_t size) {
    auto* source = static_cast<MemorySource*>(context);
    const size_t n = std::min(size, source->data->size() - source->offset);
    std::memcpy(buffer, source->data->data() + source->offset, n);
    source->offset += n;
    return static_cast<int32_t>(n);
}

// Decodes into one small buffer that is overwritten again and again, so that only decoding is
// timed and not the storing of the output. The loop ends on 0 or a negative result; a stream that
// breaks off early shows as a smaller total, which main compares with zlib's.
uint64_t ours_gunzip(const Bytes& gz) {
    MemorySource source = {&gz, 0};
    CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, memory_read, &source);
    std::vector<uint8_t> out(16384);
    uint64_t total = 0;
    for (int32_t got; (got = compress_stream_decoder_read(decoder, out.data(), out.size())) > 0;) total += got;
    compress_stream_decoder_free(decoder);
    return total;
}

uint64_t zlib_gunzip(const Bytes& gz) {
    // Zeroed allocator fields make zlib use its own default allocation.
    z_stream zs = {};
    // 15 is the largest window, and adding 16 makes zlib expect a gzip header and trailer instead
    // of its own.
    inflateInit2(&zs, 15 + 16);
    std::vector<uint8_t> out(16384);
    zs.next_in = const_cast<uint8_t*>(gz.data());
    zs.avail_in = static_cast<uInt>(gz.size());
    int res = Z_OK;
    // inflate returns Z_OK while there is more to do. Z_STREAM_END and errors both end the loop,
    // and total_out holds the sum over all rounds.
    while (res == Z_OK) {
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        res = inflate(&zs, Z_NO_FLUSH);
    }
    const uint64_t total = zs.total_out;
    inflateEnd(&zs);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 50;
    yora_log_init();
    // Only errors are logged, so that log output does not weigh on the timings.
    yora_log_set_level(YoraLogLevelError);

    const fs::path dir = fs::temp_directory_path() / ("toolbox_bench_" + std::to_string(getpid()));
    fs::create_directories(dir / "card");
    const BenchArchive made = bench_archive_make(dir / "card", megabytes);
    const uint64_t plain = made.plain_bytes;
    const Bytes gz = bench_read_file(made.path);
    // The size of the tar stream, headers and padding included. It is the base for the decoding
    // and CRC rates and sizes the CRC buffer below, while the extraction rate counts only the
    // bytes in the files.
    const uint64_t tar_bytes = zlib_gunzip(gz);
    std::printf("data: %.1f MB in files, %.1f MB tar, %.1f MB .tar.gz\n", plain / 1e6, tar_bytes / 1e6, gz.size() / 1e6);

    // Extraction: the tar archive module against gzip -dc | tar -x.
    Storage* storage = host_dir_storage_alloc({(dir / "card").string()});
    bool ok = true;
    const double ours_extract = bench_seconds([&] {
        // Cleared within the timed span, as the host's side does, so both carry the cost of
        // deleting the previous run's tree.
        fs::remove_all(dir / "card/ours");
        TarArchive* archive = tar_archive_alloc(storage);
        // The earlier value of ok is and-ed in last, so a failure in one of the three runs is kept
        // while the later runs still do their work.
        ok = tar_archive_open(archive, "/ext/archive.tar.gz", TarOpenModeReadAuto) &&
             tar_archive_unpack_to(archive, "/ext/ours", nullptr) && ok;
        tar_archive_free(archive);
    });
    if (!ok) {
        std::fprintf(stderr, "our extraction failed\n");
        return 1;
    }
    const double their_extract = bench_tar_x_seconds(made, dir / "theirs");
    // diff exits with a nonzero status when the trees differ, and bench_run then ends the
    // benchmark before a rate is printed.
    bench_run("diff -r '" + (dir / "card/ours").string() + "' '" + (dir / "theirs").string() + "'");
    bench_row("extract .tar.gz", plain, ours_extract, their_extract, "gzip|tar -x");

    // Decoding only, from memory: our gzip back end against zlib's inflate.
    uint64_t ours_out = 0, zlib_out = 0;
    const double ours_gz = bench_seconds([&] { ours_out = ours_gunzip(gz); });
    const double zlib_gz = bench_seconds([&] { zlib_out = zlib_gunzip(gz); });
    // Both lambdas overwrite their count on each run, so this compares the totals of the last
    // runs.
    if (ours_out != zlib_out) {
        std::fprintf(stderr, "decoded %llu bytes, zlib %llu\n", (unsigned long long)ours_out, (unsigned long long)zlib_out);
        return 1;
    }
    bench_row("gzip decode", tar_bytes, ours_gz, zlib_gz, "zlib inflate");

    // CRC-32 over the same tar bytes in memory.
    Bytes tar(tar_bytes);
    // A new source is needed, since each decoding uses up its offset. This pass is not timed; it
    // only fills the buffer for the checksums.
    MemorySource source = {&gz, 0};
    CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, memory_read, &source);
    compress_stream_decoder_read(decoder, tar.data(), tar.size());
    compress_stream_decoder_free(decoder);
    uint32_t ours_crc = 0, zlib_crc = 0;
    // Both sides start from 0 and take the whole buffer in one call, so the two results can be
    // compared directly.
    const double ours_c = bench_seconds([&] { ours_crc = crc32_calc_buffer(0, tar.data(), tar.size()); });
    const double zlib_c = bench_seconds([&] { zlib_crc = static_cast<uint32_t>(crc32(0, tar.data(), static_cast<uInt>(tar.size()))); });
    if (ours_crc != zlib_crc) {
        std::fprintf(stderr, "CRC %08x, zlib %08x\n", ours_crc, zlib_crc);
        return 1;
    }
    bench_row("CRC-32", tar_bytes, ours_c, zlib_c, "zlib crc32");

    // The storage goes first, as it works on a directory inside the tree that is removed next.
    host_dir_storage_free(storage);
    fs::remove_all(dir);
    return 0;
}
