// Animation files put together byte by byte, for tests and fuzz seeds that
// need a file the writer tool would never make. Knows only the layout, not
// the reader.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct AnimBytesSection {
    uint32_t start, end, frame_offs;  // frame_offs 0: the offset of frame `start` as built
    std::string name;
};

struct AnimBytesFrame {
    uint8_t joint_encoding;
    uint16_t mask_length;  // bits
    std::vector<uint8_t> mask;
    std::vector<uint8_t> pixels;
    int32_t pixel_length = -1;  // -1: pixels.size()
};

struct AnimBytes {
    std::string signature = "bicycle1";
    uint8_t flags = 0, width = 2, height = 2, color_format = 2;  // Bgra8888
    int32_t max_mask_length = -1, max_pixel_length = -1;         // -1: the largest of the frames
    uint8_t fps = 10;
    int64_t sections_chunk_length = -1, frames_chunk_length = -1;  // -1: as built
    int64_t section_count = -1, frame_count = -1;                  // -1: as built
    std::vector<AnimBytesSection> sections;  // empty: "default" over every frame
    std::vector<AnimBytesFrame> frames;
    std::vector<uint8_t> tail;  // bytes after the frames chunk

    std::vector<uint8_t> build() const;
};

// A 2 x 2 Bgra8888 file of one whole raw frame, pixels 0x10, 0x11, ... .
AnimBytes anim_bytes_one_frame();
