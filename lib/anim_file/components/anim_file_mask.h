// Masks: which pixels of a frame change, as row ranges in raster order.
// The bits are read through a reader that fails when they run out, so a
// code cut short at the end of the mask is an error, never a read past it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "anim_file_i.h"

struct AnimFileBitReader {
    const uint8_t* data;
    size_t bit;
    size_t end_bit;
    // The next n bits (n <= 32), most significant bit first; false, reading
    // nothing, when fewer remain.
    bool read(unsigned n, uint32_t* value) {
        if(end_bit - bit < n) return false;
        uint32_t v = 0;
        for(unsigned i = 0; i < n; i++, bit++) v = (v << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
        *value = v;
        return true;
    }
    bool empty() const { return bit >= end_bit; }
};

// Calls on_range(y, x_start, x_end) for every changed run of a row, in
// raster order. False when the mask is broken (a run code cut short, a
// bitmap shorter than the frame, an unknown encoding); ranges already given
// stay given, so a caller that writes should count first.
template <class OnRange>
bool anim_file_mask_walk(uint8_t encoding, const uint8_t* bits, size_t bit_length, uint32_t width,
                         uint32_t height, OnRange&& on_range) {
    const uint64_t pixels = (uint64_t)width * height;
    // A changed run [from, to) of raster positions, split at row ends; past the last row ignored.
    auto white_run = [&](uint64_t from, uint64_t to) {
        if(to > pixels) to = pixels;
        while(from < to) {
            uint32_t y = (uint32_t)(from / width), x = (uint32_t)(from % width);
            uint64_t row_end = (uint64_t)(y + 1) * width;
            uint64_t end = to < row_end ? to : row_end;
            on_range(y, x, (uint32_t)(x + (end - from)));
            from = end;
        }
    };
    AnimFileBitReader reader{bits, 0, bit_length};
    switch(encoding) {
        case AnimFileMaskEncodingFullyBlack: return true;
        case AnimFileMaskEncodingFullyWhite:
            for(uint32_t y = 0; y < height; y++) on_range(y, 0, width);
            return true;
        case AnimFileMaskEncodingRleFirstBlack:
        case AnimFileMaskEncodingRleFirstWhite: {
            bool white = encoding == AnimFileMaskEncodingRleFirstWhite;
            uint64_t position = 0;
            while(!reader.empty()) {
                uint32_t run;
                if(!reader.read(3, &run)) return false;
                if(run == 7 && !reader.read(8, &run)) return false;
                if(white && position < pixels) white_run(position, position + run);
                position += run;
                white = !white;
            }
            return true;
        }
        case AnimFileMaskEncodingBitmap: {
            if(bit_length < pixels) return false;
            for(uint32_t y = 0; y < height; y++) {
                int64_t run_start = -1;
                for(uint32_t x = 0; x < width; x++) {
                    uint32_t bit = 0;
                    reader.read(1, &bit);  // cannot run out: the length was checked above
                    if(bit && run_start < 0) run_start = x;
                    if(!bit && run_start >= 0) {
                        on_range(y, (uint32_t)run_start, x);
                        run_start = -1;
                    }
                }
                if(run_start >= 0) on_range(y, (uint32_t)run_start, width);
            }
            return true;
        }
        default: return false;
    }
}
