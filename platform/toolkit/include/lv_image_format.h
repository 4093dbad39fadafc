// The stored image format of the toolkit's version 9: colour-format numbers,
// header flags and the 12-byte header every image file and compiled-in
// descriptor starts with. Every reader and writer of images takes these
// numbers from here.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0x00,
    LV_COLOR_FORMAT_RAW = 0x01,
    LV_COLOR_FORMAT_RAW_ALPHA = 0x02,
    LV_COLOR_FORMAT_L8 = 0x06,
    LV_COLOR_FORMAT_I1 = 0x07,
    LV_COLOR_FORMAT_I2 = 0x08,
    LV_COLOR_FORMAT_I4 = 0x09,
    LV_COLOR_FORMAT_I8 = 0x0A,
    LV_COLOR_FORMAT_A1 = 0x0B,
    LV_COLOR_FORMAT_A2 = 0x0C,
    LV_COLOR_FORMAT_A4 = 0x0D,
    LV_COLOR_FORMAT_A8 = 0x0E,
    LV_COLOR_FORMAT_RGB888 = 0x0F,
    LV_COLOR_FORMAT_ARGB8888 = 0x10,
    LV_COLOR_FORMAT_XRGB8888 = 0x11,
    LV_COLOR_FORMAT_RGB565 = 0x12,
    LV_COLOR_FORMAT_ARGB8565 = 0x13,
    LV_COLOR_FORMAT_RGB565A8 = 0x14,
    // Every byte is a value of the type, so the format number a file or a
    // descriptor holds may be taken as one before it is checked.
    LV_COLOR_FORMAT_BYTE_MAX = 0xFF,
} lv_color_format_t;

#define LV_IMAGE_HEADER_MAGIC 0x19

typedef enum {
    LV_IMAGE_FLAGS_PREMULTIPLIED = 0x0001,
    LV_IMAGE_FLAGS_MODIFIABLE = 0x0002,
    LV_IMAGE_FLAGS_VECTORS = 0x0004,
    LV_IMAGE_FLAGS_COMPRESSED = 0x0008,
    LV_IMAGE_FLAGS_ALLOCATED = 0x0010,
} lv_image_flags_t;

// A compressed image's payload starts with this record.
typedef enum {
    LV_IMAGE_COMPRESS_NONE = 0,
    LV_IMAGE_COMPRESS_RLE = 1,
    LV_IMAGE_COMPRESS_LZ4 = 2,
} lv_image_compress_t;

// Little-endian on file, 12 bytes.
typedef struct {
    uint32_t magic : 8;
    uint32_t cf : 8;
    uint32_t flags : 16;
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16;
    uint32_t reserved_2 : 16;
} lv_image_header_t;

#define LV_IMAGE_HEADER_SIZE 12U

// Bits one pixel takes in a row (for RGB565A8 the colour plane only; its
// alpha plane of one byte a pixel follows all rows).
uint32_t lv_color_format_get_bpp(lv_color_format_t cf);
// Entries of the palette before the rows (0 for formats without one).
uint32_t lv_color_format_palette_entries(lv_color_format_t cf);
bool lv_color_format_is_indexed(lv_color_format_t cf);
bool lv_color_format_is_alpha_only(lv_color_format_t cf);
// Whether the stored image decoder knows the format.
bool lv_color_format_is_decodable(lv_color_format_t cf);

#ifdef __cplusplus
}
#endif
