// The gzip back end of the compressed-stream decoder. Even inputs are
// arbitrary bytes: reading must end, a reset and rewind must give the same
// bytes again, and a forward seek must land where a read would have. Odd
// inputs are gzip-compressed by zlib first (as one member or two) and must
// decode to themselves and end cleanly; cut short by a few bytes they must
// give a part of themselves and never end cleanly.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compress.h"
#include "fuzz_input.h"
#include "tar_fixture.h"

namespace {

// Four times deflate's window (32 KiB): enough for back references across
// every wrap of it. A megabyte, as before, let the fuzzer favour the few
// kilobytes of deflate that expand a thousandfold, and then spend nearly all
// of each run handing the same expansion out in one-byte reads.
constexpr size_t kOutputCap = 1 << 17;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t mode = in.take_byte();
    const size_t source_chunk = 1 + in.take_byte() * 64;
    const size_t read_chunk = 1 + in.take_byte() * 8;
    const std::vector<uint8_t> plain(in.rest(), in.rest() + in.rest_size());
    const bool round_trip = mode & 1;
    const bool two_members = mode & 2;
    const bool cut = mode & 4;
    const int level = (mode >> 3) % 10;
    std::vector<uint8_t> compressed = plain;
    if (round_trip) {
        const size_t half = plain.size() / 2;
        compressed = two_members
                         ? tar_fixture::concat({tar_fixture::gzip({plain.begin(), plain.begin() + half}, level),
                                                tar_fixture::gzip({plain.begin() + half, plain.end()}, level)})
                         : tar_fixture::gzip(plain, level);
        if (cut) compressed.resize(compressed.size() - 1 - source_chunk % 8);
    }

    FuzzSource source = {compressed.data(), compressed.size(), 0, source_chunk};
    CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, FuzzSource::read, &source);
    if (decoder == nullptr) std::abort();
    bool clean_end = false;
    const std::vector<uint8_t> first = fuzz_read_all(decoder, read_chunk, kOutputCap, false, &clean_end);
    if (round_trip && !cut && (first != plain || (plain.size() < kOutputCap && !clean_end))) std::abort();
    if (round_trip && cut && (clean_end || first.size() > plain.size() ||
                              !std::equal(first.begin(), first.end(), plain.begin())))
        std::abort();

    source.rewind();
    if (!compress_stream_decoder_reset(decoder)) std::abort();
    if (fuzz_read_all(decoder, read_chunk, kOutputCap, false) != first) std::abort();

    source.rewind();
    if (!compress_stream_decoder_reset(decoder)) std::abort();
    const size_t middle = first.size() / 2;
    if (middle > 0) {
        if (!compress_stream_decoder_seek(decoder, middle)) std::abort();
        const std::vector<uint8_t> tail = fuzz_read_all(decoder, read_chunk, kOutputCap, false);
        // Reads that end in an error lose their last chunk, and the chunks
        // fall differently after the seek: then only the common part counts.
        const size_t common = std::min(tail.size(), first.size() - middle);
        if (!std::equal(tail.begin(), tail.begin() + common, first.begin() + middle)) std::abort();
        if (clean_end && first.size() < kOutputCap && tail.size() != first.size() - middle) std::abort();
    }
    compress_stream_decoder_free(decoder);
    return 0;
}
