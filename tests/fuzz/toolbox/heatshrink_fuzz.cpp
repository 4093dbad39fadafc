// The heatshrink back end of the compressed-stream decoder. Even inputs are
// arbitrary compressed data: decoding must end (error or data), and after a
// reset and a rewind it must give the same bytes again. Odd inputs are plain
// data sent through the test encoder first: decoding must give them back
// exactly, and not one byte more.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compress.h"
#include "fuzz_input.h"
#include "heatshrink_encoder.h"

namespace {

// Four times the largest window (2^15 bytes): enough for the window to wrap
// round more than once with back references reaching across the wrap. A
// megabyte, as before, let a few kilobytes of long back references spend
// nearly all of each run copying bytes that reach no new state.
constexpr size_t kOutputCap = 1 << 17;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const bool round_trip = in.take_byte() & 1;
    const uint16_t window = 4 + in.take_byte() % 12;
    const uint16_t lookahead = 3 + in.take_byte() % (window - 3);
    const uint16_t input_buffer = 1 + in.take_byte() * 16;
    const size_t source_chunk = 1 + in.take_byte();
    const size_t read_chunk = 1 + in.take_byte() * 4;

    std::vector<uint8_t> plain(in.rest(), in.rest() + in.rest_size());
    std::vector<uint8_t> compressed = round_trip ? heatshrink_encode(plain, window, lookahead) : plain;
    FuzzSource source = {compressed.data(), compressed.size(), 0, source_chunk};
    const CompressConfigHeatshrink config = {window, lookahead, input_buffer};
    CompressStreamDecoder* decoder =
        compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, FuzzSource::read, &source);
    if (decoder == nullptr) std::abort();  // the parameters are inside the limits

    if (round_trip) {
        std::vector<uint8_t> out(plain.size() + 1);
        size_t done = 0;
        while (done < plain.size()) {
            const size_t n = std::min(read_chunk, plain.size() - done);
            if (compress_stream_decoder_read(decoder, out.data() + done, n) != static_cast<int32_t>(n)) std::abort();
            done += n;
        }
        // An empty input has no buffer to compare (memcmp takes no null).
        if (!plain.empty() && std::memcmp(out.data(), plain.data(), plain.size()) != 0) std::abort();
        if (compress_stream_decoder_read(decoder, out.data(), 1) != -1) std::abort();
    } else {
        const std::vector<uint8_t> first = fuzz_read_all(decoder, read_chunk, kOutputCap, true);
        source.rewind();
        if (!compress_stream_decoder_reset(decoder)) std::abort();
        if (compress_stream_decoder_tell(decoder) != 0) std::abort();
        if (fuzz_read_all(decoder, read_chunk, kOutputCap, true) != first) std::abort();
    }
    compress_stream_decoder_free(decoder);
    return 0;
}
