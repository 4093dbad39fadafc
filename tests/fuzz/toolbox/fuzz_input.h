// Splits a fuzzer's input into the choices a target makes (parameters, chunk
// sizes) and the bytes it feeds to the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "compress.h"

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // One byte of choice, 0 once the input is used up.
    uint8_t take_byte() {
        if (size_ == 0) return 0;
        size_--;
        return *data_++;
    }
    // What is left after the choices.
    const uint8_t* rest() const { return data_; }
    size_t rest_size() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

// A compressed-byte source over memory that hands out chunks of a chosen
// size, so that values straddling two reads are exercised.
struct FuzzSource {
    const uint8_t* data;
    size_t size;
    size_t offset;
    size_t chunk;  // at least 1

    static int32_t read(void* context, uint8_t* buffer, size_t size);
    void rewind() { offset = 0; }
};

// Reads the decoder in `chunk`-byte reads until it ends (0 or an error) or
// `cap` bytes came out; `clean_end` (may be null) tells whether it ended
// with 0. A read that returns more than asked, or with `whole_reads`
// anything but all or an error, aborts.
std::vector<uint8_t> fuzz_read_all(CompressStreamDecoder* decoder, size_t chunk, size_t cap, bool whole_reads,
                                   bool* clean_end = nullptr);
