/*
 * Feeds heatshrink and gzip data to the stream decoder through a read callback and checks the
 * bytes, positions and errors that come back. The decoder pulls its input from a Source in memory,
 * which the test can slow down to small reads or make fail. The test and the decoder share that
 * Source by pointer, so it has to outlive the decoder, and its position must go back to 0 before a
 * restart. Tests that look at log lines run inside on_device_run and take the log there.
 */
#include "compress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "heatshrink_encoder.h"
#include "on_device.h"
#include "tar_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A source over memory that can fail after a number of bytes.
struct Source {
    Bytes data;
    size_t pos = 0;
    size_t fail_at = SIZE_MAX;  // reads reaching this offset fail
    size_t chunk = SIZE_MAX;    // largest read served
};

int32_t source_read(void* context, uint8_t* buffer, size_t size) {
    auto* s = static_cast<Source*>(context);
    // Looks at where a read starts. With fail_at 300 and reads of 100 bytes, those at 0, 100 and
    // 200 succeed and the one at 300 returns -5.
    if (s->pos >= s->fail_at) return -5;
    // The smallest of the request, what is left and the chunk limit. Once the data is used up this
    // is 0, which tells the decoder that the input has ended.
    const size_t n = std::min({size, s->data.size() - s->pos, s->chunk});
    std::memcpy(buffer, s->data.data() + s->pos, n);
    s->pos += n;
    return static_cast<int32_t>(n);
}

Bytes sample(size_t size) {
    std::mt19937 rng(3);
    Bytes out(size);
    // A 17-character text repeated, with the lowest bit flipped in about one byte of eight: it
    // still compresses, but is not purely periodic. The fixed seed gives the same bytes on every
    // run.
    for (size_t i = 0; i < size; i++) out[i] = static_cast<uint8_t>("tar archive data "[i % 17] ^ (rng() % 8 == 0));
    return out;
}

using tar_fixture::gzip;

CompressStreamDecoder* make(CompressType type, Source& src, uint16_t input_buffer = 64) {
    // 10 and 5 are the heatshrink window and lookahead as powers of two, 1024 and 32 bytes. They
    // must equal the values given to heatshrink_encode, or the stream decodes to something else.
    const CompressConfigHeatshrink config = {10, 5, input_buffer};
    return compress_stream_decoder_alloc(type, &config, source_read, &src);
}

TEST(CompressStreamDecoder, BothBackEndsDeliverSeekAndRestart) {
    const Bytes plain = sample(50000);
    for (CompressType type : {CompressTypeHeatshrink, CompressTypeGzip}) {
        SCOPED_TRACE(type == CompressTypeGzip ? "gzip" : "heatshrink");
        Source src{type == CompressTypeGzip ? gzip(plain) : heatshrink_encode(plain, 10, 5)};
        // Short reads make the decoder come back for input many times instead of getting the
        // stream in one call.
        src.chunk = 700;
        CompressStreamDecoder* d = make(type, src);
        ASSERT_NE(d, nullptr);
        Bytes got(100);
        ASSERT_EQ(compress_stream_decoder_read(d, got.data(), 100), 100);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), plain.begin()));
        // Far beyond either scratch buffer: several chunks, exact landing.
        ASSERT_TRUE(compress_stream_decoder_seek(d, 12345));
        EXPECT_EQ(compress_stream_decoder_tell(d), 12345u);
        ASSERT_EQ(compress_stream_decoder_read(d, got.data(), 100), 100);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), plain.begin() + 12345));
        // The test rewinds the source itself before the reset, so that decoding starts again at
        // the first compressed byte.
        src.pos = 0;
        ASSERT_TRUE(compress_stream_decoder_reset(d));
        EXPECT_EQ(compress_stream_decoder_tell(d), 0u);
        Bytes all(plain.size());
        ASSERT_EQ(compress_stream_decoder_read(d, all.data(), all.size()), static_cast<int32_t>(all.size()));
        EXPECT_EQ(all, plain);
        compress_stream_decoder_free(d);
    }
}

TEST(CompressStreamDecoder, EndOfDataIsAFailureForHeatshrinkAndShortForGzip) {
    const Bytes plain = sample(1124);
    uint8_t out[512];
    Source hs{heatshrink_encode(plain, 10, 5)};
    CompressStreamDecoder* d = make(CompressTypeHeatshrink, hs);
    ASSERT_TRUE(compress_stream_decoder_seek(d, 1024));
    // 1124 - 1024 leaves 100 bytes for a request of 512. Heatshrink reports the shortfall as an
    // error, while gzip below returns the 100 and then 0 for the end.
    EXPECT_EQ(compress_stream_decoder_read(d, out, 512), -1) << "100 bytes remain";
    compress_stream_decoder_free(d);

    Source gz{gzip(plain)};
    d = make(CompressTypeGzip, gz);
    ASSERT_TRUE(compress_stream_decoder_seek(d, 1024));
    EXPECT_EQ(compress_stream_decoder_read(d, out, 512), 100);
    EXPECT_EQ(compress_stream_decoder_read(d, out, 512), 0);
    compress_stream_decoder_free(d);
}

// Members follow each other as gzip -dc reads them; positions count across
// them.
TEST(CompressStreamDecoder, GzipReadsEveryMemberOfTheStream) {
    const Bytes plain = sample(30000);
    Bytes first(plain.begin(), plain.begin() + 10000), second(plain.begin() + 10000, plain.end());
    // Three members of 10000, 0 and 20000 bytes. The empty one in the middle must not be taken for
    // the end of the stream.
    Source src{tar_fixture::concat({gzip(first), gzip({}), gzip(second, 1)})};
    src.chunk = 999;
    CompressStreamDecoder* d = make(CompressTypeGzip, src);
    // Stops 10 bytes before the end of the first member, so the single read of 20010 crosses both
    // boundaries and ends at 30000.
    ASSERT_TRUE(compress_stream_decoder_seek(d, 9990));
    Bytes got(20010);
    ASSERT_EQ(compress_stream_decoder_read(d, got.data(), got.size()), 20010);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), plain.begin() + 9990));
    EXPECT_EQ(compress_stream_decoder_tell(d), plain.size());
    EXPECT_EQ(compress_stream_decoder_read(d, got.data(), 10), 0);
    compress_stream_decoder_free(d);
}

// A stream cut before its trailer delivers what it holds, then fails where an
// intact one would report its end.
TEST(CompressStreamDecoder, GzipCutBeforeItsTrailerFailsAtTheEnd) {
    on_device_run([] {
        const Bytes plain = sample(1124);
        Bytes cut = gzip(plain);
        // A gzip trailer is 8 bytes, a checksum and the length. The compressed data before it
        // stays complete, which is why all 1124 bytes still come out first.
        cut.resize(cut.size() - 8);
        Source src{cut};
        CompressStreamDecoder* d = make(CompressTypeGzip, src);
        uint8_t out[2048];
        EXPECT_EQ(compress_stream_decoder_read(d, out, sizeof out), 1124);
        EXPECT_EQ(compress_stream_decoder_read(d, out, sizeof out), -1);
        EXPECT_TRUE(on_device_logged(on_device_take_log(), "E [Compress] gz_read: stream ends before its trailer"));
        compress_stream_decoder_free(d);
    });
}

TEST(CompressStreamDecoder, SourceErrorsAndDamageAreErrors) {
    // On the device: the gzip back end logs its errors.
    on_device_run([] {
        const Bytes plain = sample(20000);
        uint8_t out[4096];
        for (CompressType type : {CompressTypeHeatshrink, CompressTypeGzip}) {
            SCOPED_TRACE(type == CompressTypeGzip ? "gzip" : "heatshrink");
            // The source fails part way: the error comes back, not a byte count.
            Source src{type == CompressTypeGzip ? gzip(plain) : heatshrink_encode(plain, 10, 5)};
            src.fail_at = 300;
            src.chunk = 100;
            CompressStreamDecoder* d = make(type, src);
            int32_t result = 0;
            // Reads before the failure may succeed, so the loop goes on until the first negative
            // result. Ten rounds are plenty, as five reads of 4096 already cover 20000 bytes.
            for (int i = 0; i < 10 && result >= 0; i++) result = compress_stream_decoder_read(d, out, sizeof out);
            // The caller gets the decoder's own -1; the source's -5 appears only in the log line
            // checked below.
            EXPECT_EQ(result, -1);
            compress_stream_decoder_free(d);
        }
        EXPECT_TRUE(on_device_logged(on_device_take_log(), "E [Compress] gz_read: read_cb failed with -5"));

        Bytes damaged = gzip(plain);
        // Starts after the 10-byte fixed gzip header, so the damage is met while inflating. The -3
        // in the log is zlib's Z_DATA_ERROR.
        for (size_t i = 20; i < 60; i++) damaged[i] ^= 0x55;
        Source bad{damaged};
        CompressStreamDecoder* d = make(CompressTypeGzip, bad);
        EXPECT_EQ(compress_stream_decoder_read(d, out, sizeof out), -1);
        const auto log = on_device_take_log();
        ASSERT_FALSE(log.empty());
        EXPECT_NE(log.back().find("E [Compress] gz_read: inflate returned -3 ("), std::string::npos) << log.back();
        compress_stream_decoder_free(d);

        Source raw{plain};  // no gzip header
        d = make(CompressTypeGzip, raw);
        EXPECT_EQ(compress_stream_decoder_read(d, out, sizeof out), -1);
        compress_stream_decoder_free(d);
    });
}

TEST(CompressStreamDecoder, RefusesHeatshrinkParametersOutsideTheLimits) {
    Source src;
    // In turn: a window below heatshrink's minimum of 4, one above its maximum of 15, a lookahead
    // that is not smaller than the window, and an input buffer of no bytes.
    const CompressConfigHeatshrink bad[] = {{3, 2, 16}, {16, 8, 16}, {8, 8, 16}, {8, 4, 0}};
    for (const auto& c : bad) {
        EXPECT_EQ(compress_stream_decoder_alloc(CompressTypeHeatshrink, &c, source_read, &src), nullptr);
    }
}

}  // namespace
