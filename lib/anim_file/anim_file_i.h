// The reader's records, shared by its components and its tests.
#pragma once
#include "anim_file.h"

#define ANIM_FILE_TAG "AnimFile"

constexpr size_t kAnimFileHeaderSize = 34;
constexpr size_t kAnimFileFrameHeaderSize = 5;
constexpr size_t kAnimFileSectionMinSize = 13;  // three u32 and the name's NUL
// Larger pictures than the largest display, or section tables past this, are
// refused at open: their buffers would empty the heap.
constexpr size_t kAnimFileMaxPixels = 160 * 80;
constexpr size_t kAnimFileMaxSectionsChunk = 4096;

typedef enum {
    AnimFileColorFormatBgr888 = 0,
    AnimFileColorFormatGray4 = 1,
    AnimFileColorFormatBgra8888 = 2,
} AnimFileColorFormat;

typedef enum {
    AnimFileMaskEncodingFullyBlack = 0,
    AnimFileMaskEncodingFullyWhite = 1,
    AnimFileMaskEncodingRleFirstBlack = 2,
    AnimFileMaskEncodingRleFirstWhite = 3,
    AnimFileMaskEncodingBitmap = 4,
} AnimFileMaskEncoding;

typedef enum {
    AnimFilePixelEncodingRaw = 0,
    AnimFilePixelEncodingRle = 1,
    AnimFilePixelEncodingQoiLike = 2,
} AnimFilePixelEncoding;

struct AnimFileHeader {
    char signature[8];
    uint8_t flags;
    uint8_t width;
    uint8_t height;
    uint8_t color_format;
    uint16_t max_mask_length;
    uint16_t max_pixel_length;
    uint8_t fps;
    uint32_t sections_chunk_length;
    uint32_t frames_chunk_length;
    uint32_t section_count;
    uint32_t frame_count;
};

struct AnimFileMeta {
    AnimFileHeader header;
    AnimFileInfo info;
    uint8_t* sections;  // the section chunk
    AnimFileColorFormat color_format;
    uint64_t file_size;
};

struct AnimFileSection {
    uint32_t start;
    uint32_t end;
    uint32_t frame_offs;
    const char* name;
};

typedef enum {
    AnimFileBufferContentUninitialized = 0,
    AnimFileBufferContentFromFile = 1,
    AnimFileBufferContentDecoded = 2,
    AnimFileBufferContentFullColor = 3,
    AnimFileBufferContentDispersed = 4,
    AnimFileBufferContentCut = 5,
} AnimFileBufferContent;

struct AnimFileBuffer {
    uint8_t* data;
    size_t max_bytes;
    size_t filled_bytes;
    AnimFileBufferContent content;
};

struct AnimFileImg {
    AnimFileBuffer buffer_a;
    AnimFileBuffer buffer_b;
    AnimFileBuffer buffer_persistent;
    AnimFileBuffer buffer_cutout;
    int cutout_w;
    int cutout_h;
    int cutout_x;
    int cutout_y;
    float cutout_kernel[9];
};

struct AnimFileFrameHeader {
    uint8_t joint_encoding;
    uint16_t mask_length;
    uint16_t pixel_length;
};

struct AnimFileSeq {
    uint32_t requested_frame_offset;
    uint32_t loaded_frame_offset;  // 0: none loaded
    AnimFileFrameHeader frame_hdr;
    uint32_t frame_idx;
    uint32_t last_frame_idx;
    uint32_t external_flags;
};

struct AnimFileRange {
    uint32_t start;
    uint32_t end;
    uint32_t start_offset;
    uint32_t flags;  // AnimFilePlayFlag
};

struct AnimFileStart {
    AnimFileRange active;
    AnimFileRange pending;
    bool is_pending;
};

struct AnimFileMask {
    uint8_t* mask_buffer;  // ceil(max_mask_length / 8) bytes; null when that is 0
};

struct AnimFile {
    File* file;
    AnimFileOption options;
    AnimFileMeta meta;
    AnimFileImg img;
    AnimFileSeq seq;
    AnimFileStart start;
    AnimFileMask mask;
};

// Logs the reader's error line (and, built with ANIM_FILE_DETAILED_ERRORS,
// what was wrong); false, for `return anim_file_error("...")`.
bool anim_file_error(const char* detail);
