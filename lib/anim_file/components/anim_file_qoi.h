// The QOI-like pixel coding: QOI's chunks without its header or end marker,
// decoded to 32-bit pixels (bytes blue, green, red, alpha).
#pragma once
#include <stddef.h>
#include <stdint.h>

// False when a chunk is cut short by the end of the data or the pixels
// would pass max_pixels; *pixels_out = pixels written.
bool anim_file_qoi_decode(const uint8_t* data, size_t length, uint8_t* out, size_t max_pixels, size_t* pixels_out);
