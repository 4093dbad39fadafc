// The gzip back end of the compressed-stream decoder. Even inputs are
// arbitrary bytes: reading must end, a reset and rewind must give the same
// bytes again, and a forward seek must land where a read would have. Odd
// inputs are gzip-compressed by zlib first and must decode to themselves.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compress.h"
#include "fuzz_input.h"
#include "tar_fixture.h"

namespace {

constexpr size_t kOutputCap = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t mode = in.take_byte();
    const size_t source_chunk = 1 + in.take_byte() * 64;
    const size_t read_chunk = 1 + in.take_byte() * 8;
    const std::vector<uint8_t> plain(in.rest(), in.rest() + in.rest_size());
    const bool round_trip = mode & 1;
    const std::vector<uint8_t> compressed = round_trip ? tar_fixture::gzip(plain, (mode >> 1) % 10) : plain;

    FuzzSource source = {compressed.data(), compressed.size(), 0, source_chunk};
    CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, FuzzSource::read, &source);
    if (decoder == nullptr) std::abort();
    bool clean_end = false;
    const std::vector<uint8_t> first = fuzz_read_all(decoder, read_chunk, kOutputCap, false, &clean_end);
    if (round_trip && first != plain) std::abort();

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
