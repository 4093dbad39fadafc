/*
 * Checks a streaming heatshrink decoder against a known stream, against the host encoder, and at
 * its parameter and buffer limits, then has an independent decoder run under node read that
 * encoder's output. Tests that decode a whole stream share decode_with, which alternates draining
 * output and feeding input until the stream is used up. Generated inputs come from fixed seeds, so
 * a failure repeats exactly. The interop test needs outside tools and skips itself when they are
 * absent.
 */
#include "heatshrink_decoder.h"
#include "heatshrink_encoder.h"
#include "outside_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes `encoded` sinking `sink_chunk` bytes at a time and polling into
// `poll_chunk`-byte buffers, the way a streaming caller would.
Bytes decode_with(heatshrink_decoder* hsd, const Bytes& encoded, size_t sink_chunk,
                  size_t poll_chunk) {
    Bytes out;
    std::vector<uint8_t> buf(poll_chunk);
    size_t offset = 0;
    for (;;) {
        HSD_poll_res res;
        // Draining before each sink makes room in the input buffer, which is why the sink below
        // can be expected to return OK. After the last bytes go in, the loop comes round once more
        // to collect their output before the offset check ends it. An empty stream gets one poll
        // and no sink.
        do {
            size_t produced = 0;
            res = heatshrink_decoder_poll(hsd, buf.data(), buf.size(), &produced);
            // gtest's fatal ASSERT macros compile only in functions returning void, so these
            // helpers use EXPECT.
            EXPECT_TRUE(res == HSDR_POLL_EMPTY || res == HSDR_POLL_MORE);
            out.insert(out.end(), buf.begin(), buf.begin() + produced);
        } while (res == HSDR_POLL_MORE);
        if (offset == encoded.size()) {
            break;
        }
        const size_t n = std::min(sink_chunk, encoded.size() - offset);
        size_t taken = 0;
        EXPECT_EQ(heatshrink_decoder_sink(hsd, encoded.data() + offset, n, &taken), HSDR_SINK_OK);
        // The decoder may take less than it was offered: with a 512-byte input buffer and
        // 4000-byte sinks, at most 512 bytes go in and the rest is offered again next round.
        offset += taken;
    }
    // The encoder pads with at most 7 zero bits, fewer than the shortest field (a 1 + 4 + 3 =
    // 8-bit reference), so leftover padding must still count as done.
    EXPECT_EQ(heatshrink_decoder_finish(hsd), HSDR_FINISH_DONE);
    return out;
}

Bytes decode(const Bytes& encoded, uint8_t window, uint8_t lookahead, uint16_t input_buffer,
             size_t sink_chunk, size_t poll_chunk) {
    // The argument order changes here: alloc takes the input buffer size first, while decode takes
    // it after window and lookahead.
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(input_buffer, window, lookahead);
    EXPECT_NE(hsd, nullptr);
    Bytes out = decode_with(hsd, encoded, sink_chunk, poll_chunk);
    heatshrink_decoder_free(hsd);
    return out;
}

Bytes sample_text(size_t size) {
    const std::string words[] = {"update ", "firmware ", "resource ", "archive ", "\n", "card "};
    // The standard fixes mt19937's sequence, and a plain remainder avoids the library-specific
    // distributions, so the text is the same on every platform.
    std::mt19937 rng(7);
    Bytes out;
    while (out.size() < size) {
        const std::string& w = words[rng() % 6];
        out.insert(out.end(), w.begin(), w.end());
    }
    // Cuts the last word to hit the exact size, which also lets sample_text(1) give a single byte.
    out.resize(size);
    return out;
}

Bytes random_bytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) {
        b = static_cast<uint8_t>(rng());
    }
    return out;
}

// A fixed stream catches what a round trip cannot: an encoder and decoder that share the same
// mistake about the format.
TEST(HeatshrinkDecoder, DecodesThePublishedSampleStream) {
    // "this is a test", window 8, lookahead 4, as documented for heatshrink streams.
    const Bytes encoded = {0xba, 0x5a, 0x2d, 0x37, 0x39, 0x00, 0x08,
                           0xac, 0x32, 0x0b, 0xa5, 0x96, 0xe7, 0x74};
    const Bytes out = decode(encoded, 8, 4, 64, encoded.size(), 64);
    EXPECT_EQ(std::string(out.begin(), out.end()), "this is a test");
}

TEST(HeatshrinkDecoder, AllocRefusesParametersOutsideTheFormat) {
    struct Case {
        uint16_t input;
        uint8_t window, lookahead;
        bool accepted;
    };
    // Accepted rows touch the limits: window 4 to 15, lookahead from 3 to window - 1, input buffer
    // of at least 1 byte. The refused rows step just past them; {16, 8, 8} fails because lookahead
    // equals window.
    const Case cases[] = {
        {16, 4, 3, true},   {16, 15, 14, true}, {16, 8, 4, true},   {1, 8, 4, true},
        {16, 3, 2, false},  {16, 16, 8, false}, {16, 8, 8, false},  {16, 8, 2, false},
        {0, 8, 4, false},
    };
    for (const Case& c : cases) {
        heatshrink_decoder* hsd = heatshrink_decoder_alloc(c.input, c.window, c.lookahead);
        EXPECT_EQ(hsd != nullptr, c.accepted)
            << "input " << c.input << " window " << int(c.window) << " lookahead " << int(c.lookahead);
        // Refused cases pass null here, so the test also relies on free accepting it.
        heatshrink_decoder_free(hsd);
    }
}

TEST(HeatshrinkDecoder, RoundTripsAcrossParametersAndChunkings) {
    struct Case {
        uint8_t window, lookahead;
        uint16_t input_buffer;
        size_t sink_chunk, poll_chunk;
    };
    // Tiny buffers force fields to straddle sinks and references to straddle polls.
    const Case cases[] = {
        {4, 3, 1, 1, 1},        {8, 4, 7, 3, 5},          {10, 5, 64, 64, 13},
        {13, 4, 16384, 16384, 4096}, {15, 14, 3, 2, 1},    {15, 8, 512, 4000, 100000},
    };
    // The zero run exercises references that overlap their own output: at window 15, lookahead 14
    // it is one literal and two references at distance 1, 9 + 30 + 30 = 69 bits, so 9 bytes expand
    // to 30000.
    const Bytes inputs[] = {sample_text(20000), random_bytes(5000, 1), Bytes(30000, 0),
                            Bytes{'a'}, Bytes{}};
    for (const Case& c : cases) {
        for (const Bytes& input : inputs) {
            const Bytes encoded = heatshrink_encode(input, c.window, c.lookahead);
            EXPECT_EQ(decode(encoded, c.window, c.lookahead, c.input_buffer, c.sink_chunk, c.poll_chunk),
                      input)
                << "window " << int(c.window) << " lookahead " << int(c.lookahead) << " size "
                << input.size();
        }
    }
    // An encoder that emitted only literals would still round-trip, at 20000 * 9 / 8 = 22500
    // bytes, but would leave back references untested. This bound of 6666 bytes rules that out.
    EXPECT_LT(heatshrink_encode(sample_text(20000), 13, 4).size(), 20000u / 3)
        << "the encoder should find the repeats";
}

TEST(HeatshrinkDecoder, ResetForgetsInputAndWindow) {
    const Bytes input = sample_text(3000);
    const Bytes encoded = heatshrink_encode(input, 8, 4);
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(64, 8, 4);
    // Leave the decoder mid-stream: input held, a field half gathered, window filled.
    size_t taken = 0;
    // Starting at byte 100 ignores field boundaries, so the decoded bytes mean nothing and the
    // poll result below goes unchecked; only the state left behind matters.
    ASSERT_EQ(heatshrink_decoder_sink(hsd, encoded.data() + 100, 33, &taken), HSDR_SINK_OK);
    uint8_t out[7];
    size_t produced = 0;
    heatshrink_decoder_poll(hsd, out, sizeof out, &produced);
    heatshrink_decoder_reset(hsd);
    // Uses the same handle again from byte 0. A bit kept from before the reset would shift every
    // later field, and pending output would appear ahead of the text.
    EXPECT_EQ(decode_with(hsd, encoded, 33, 1), input);
    heatshrink_decoder_free(hsd);
}

TEST(HeatshrinkDecoder, SinkReportsFullUntilPolled) {
    heatshrink_decoder* hsd = heatshrink_decoder_alloc(4, 8, 4);
    const uint8_t data[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    size_t taken = 0;
    EXPECT_EQ(heatshrink_decoder_sink(hsd, data, 8, &taken), HSDR_SINK_OK);
    EXPECT_EQ(taken, 4u);
    EXPECT_EQ(heatshrink_decoder_sink(hsd, data, 8, &taken), HSDR_SINK_FULL);
    // A full sink must set the count to 0, not leave the 4 from the previous call.
    EXPECT_EQ(taken, 0u);
    uint8_t out[8];
    size_t produced = 0;
    EXPECT_EQ(heatshrink_decoder_poll(hsd, out, sizeof out, &produced), HSDR_POLL_EMPTY);
    EXPECT_EQ(produced, 3u);  // 32 bits of 9-bit literals
    // Three literals used 27 of the 32 bits. The 5 bits of an unfinished fourth must not keep a
    // byte of the input buffer occupied, so all 4 are free again.
    EXPECT_EQ(heatshrink_decoder_sink(hsd, data, 8, &taken), HSDR_SINK_OK);
    EXPECT_EQ(taken, 4u);
    EXPECT_EQ(heatshrink_decoder_sink(nullptr, data, 8, &taken), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(hsd, nullptr, 8, &produced), HSDR_POLL_ERROR_NULL);
    heatshrink_decoder_free(hsd);
}

// Our encoder's output, judged by an outside decoder.
TEST(HeatshrinkEncoderInterop, OutsideDecoderReadsOurStreams) {
    const std::string modules = YORA_NODE_MODULES;
    if (!outside_command_exists("node")) {
        GTEST_SKIP() << "node is not installed (scripts/setup installs it)";
    }
    if (!std::filesystem::exists(modules + "/heatshrink-ts")) {
        GTEST_SKIP() << "heatshrink-ts is not installed in " << modules << " (run scripts/setup)";
    }
    // The process id keeps test processes running side by side out of each other's files.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("hs_interop_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        unsigned window, lookahead;
        Bytes input;
    };
    const Case cases[] = {{8, 4, sample_text(10000)}, {13, 4, sample_text(40000)},
                          {4, 3, random_bytes(2000, 3)}, {15, 14, Bytes(20000, 'x')},
                          {11, 6, sample_text(1)}};
    for (const Case& c : cases) {
        const Bytes encoded = heatshrink_encode(c.input, c.window, c.lookahead);
        const auto in = dir / "in.hs", out = dir / "out.bin";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // node opens it.
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(encoded.data()), std::streamsize(encoded.size()));
        const std::string cmd = "NODE_PATH='" + modules + "' node '" + YORA_HS_TS_SCRIPT + "' " +
                                std::to_string(c.window) + " " + std::to_string(c.lookahead) +
                                " '" + in.string() + "' '" + out.string() + "'";
        ASSERT_TRUE(outside_command_ok(cmd));
        std::ifstream f(out, std::ios::binary);
        // The extra parentheses around the first argument stop this from being parsed as a
        // function declaration.
        const Bytes decoded((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(decoded, c.input) << "window " << c.window << " lookahead " << c.lookahead;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
