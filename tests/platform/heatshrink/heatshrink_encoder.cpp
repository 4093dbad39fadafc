/*
 * Compresses a byte vector into a heatshrink bit stream. The encoder walks the input once, looks
 * up earlier positions that start with the same two bytes, and hands either a back reference or a
 * literal to a bit writer that packs them into bytes. The table of chain heads outlives a call, so
 * each call has to leave it empty for the next one on the same thread.
 */
#include "heatshrink_encoder.h"

#include <stdexcept>

namespace {

class BitWriter {
public:
    // Appends the low width bits of value, highest first. Put(1, 1) then put(0x41, 8) gives the
    // bits 1 0100 0001, which is one full byte 0xA0 and a pending 1.
    void put(uint32_t value, unsigned width) {
        for (unsigned i = width; i-- > 0;) {
            current_ = static_cast<uint8_t>((current_ << 1) | ((value >> i) & 1u));
            if (++bits_ == 8) {
                out_.push_back(current_);
                current_ = 0;
                bits_ = 0;
            }
        }
    }
    // Moves the last partial byte's bits to the top, leaving zeros below; a stream ending on a
    // byte boundary gets no extra byte. The buffer is moved out, so this is the last call on a
    // writer.
    std::vector<uint8_t> finish() {
        if (bits_ > 0) {
            out_.push_back(static_cast<uint8_t>(current_ << (8 - bits_)));
            bits_ = 0;
            current_ = 0;
        }
        return std::move(out_);
    }

private:
    std::vector<uint8_t> out_;
    uint8_t current_ = 0;
    unsigned bits_ = 0;
};

// Caps the candidates tried per position. A lower value can cost compression but never
// correctness.
constexpr unsigned kChainDepth = 128;

}  // namespace

std::vector<uint8_t> heatshrink_encode(const std::vector<uint8_t>& input, unsigned window_sz2,
                                       unsigned lookahead_sz2) {
    if (window_sz2 < 4 || window_sz2 > 15 || lookahead_sz2 < 3 || lookahead_sz2 >= window_sz2) {
        throw std::invalid_argument("heatshrink_encode: parameters outside the format");
    }
    const size_t window = size_t{1} << window_sz2;
    const size_t max_len = size_t{1} << lookahead_sz2;
    // A back reference pays off once it is shorter than the literals it replaces.
    const size_t ref_bits = 1 + window_sz2 + lookahead_sz2;
    // At window 13, lookahead 4 a reference takes 18 bits, the same as two literals, so the
    // minimum is 18 / 9 + 1 = 3.
    const size_t min_len = ref_bits / 9 + 1;

    // Chains of earlier positions sharing the same two leading bytes. The
    // heads stay between calls and each call clears only the slots it used:
    // filling all 64 Ki of them cost the fuzzer more than encoding its few
    // kilobytes of input.
    static thread_local std::vector<int64_t> head(1u << 16, -1);
    std::vector<int64_t> prev(input.size(), -1);
    // Reads two bytes, so callers must first check that i + 1 is inside the input.
    auto key = [&](size_t i) { return (size_t{input[i]} << 8) | input[i + 1]; };
    auto insert = [&](size_t i) {
        if (i + 1 < input.size()) {
            prev[i] = head[key(i)];
            head[key(i)] = static_cast<int64_t>(i);
        }
    };

    BitWriter bits;
    size_t pos = 0;
    while (pos < input.size()) {
        size_t best_len = 0;
        size_t best_dist = 0;
        if (pos + 1 < input.size()) {
            unsigned depth = 0;
            for (int64_t cand = head[key(pos)]; cand >= 0 && depth < kChainDepth;
                 cand = prev[cand], depth++) {
                const size_t dist = pos - static_cast<size_t>(cand);
                // Chains run from newest to oldest, so every later candidate is further away
                // still. A distance equal to the window is allowed, since distance - 1 is what
                // gets stored.
                if (dist > window) {
                    break;
                }
                size_t len = 0;
                // The match may run past pos into the bytes being encoded, which is how a long run
                // becomes one reference at distance 1.
                while (len < max_len && pos + len < input.size() &&
                       input[static_cast<size_t>(cand) + len] == input[pos + len]) {
                    len++;
                }
                if (len > best_len) {
                    best_len = len;
                    best_dist = dist;
                    if (len == max_len) {
                        break;
                    }
                }
            }
        }
        if (best_len >= min_len && best_len >= 2) {
            bits.put(0, 1);
            bits.put(static_cast<uint32_t>(best_dist - 1), window_sz2);
            bits.put(static_cast<uint32_t>(best_len - 1), lookahead_sz2);
            // Positions inside the match are added too, in rising order, so later matches can
            // start there and chains stay newest first.
            for (size_t i = 0; i < best_len; i++) {
                insert(pos + i);
            }
            pos += best_len;
        } else {
            bits.put(1, 1);
            bits.put(input[pos], 8);
            insert(pos);
            pos++;
        }
    }
    // Clears the slots insert filled; stale positions would otherwise index into the next call's
    // different input.
    for (size_t i = 0; i + 1 < input.size(); i++) {
        head[key(i)] = -1;
    }
    return bits.finish();
}

std::vector<uint8_t> heatshrink_encode_with_header(const std::vector<uint8_t>& input,
                                                   unsigned window_sz2, unsigned lookahead_sz2) {
    // The narrowing casts lose nothing in a returned stream, because heatshrink_encode throws for
    // sizes above 15.
    std::vector<uint8_t> out = {'H', 'S', 'D', 'S', 1, static_cast<uint8_t>(window_sz2),
                                static_cast<uint8_t>(lookahead_sz2)};
    const std::vector<uint8_t> body = heatshrink_encode(input, window_sz2, lookahead_sz2);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
