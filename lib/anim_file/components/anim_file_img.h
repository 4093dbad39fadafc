// The picture: work buffers sized from the header, and the pipeline that
// turns one frame's bytes into the output buffer (decode, unpack to 32-bit
// pixels, disperse over the mask, cut the window out). Every size a step
// writes is worked out before it writes, so file content ends in an error,
// never in a write past a buffer.
#pragma once
#include "anim_file_i.h"

// Bytes of each work buffer: (width + 2) x (height + 2) x 4.
size_t anim_file_img_work_bytes(uint32_t width, uint32_t height);

// Allocates the work buffers (and the persistent one with the option).
void anim_file_img_init(AnimFile* file);
void anim_file_img_free(AnimFileImg* img);

// The window's top-left at (x, y) of the picture, fractions filtered.
void anim_file_img_set_cutout(AnimFileImg* img, float x, float y);

// Runs the pipeline on the frame in buffer_a (FromFile) with the mask in
// the mask buffer. False, logged, when the frame is broken.
bool anim_file_img_render(AnimFile* file, const AnimFileFrameHeader& hdr);
