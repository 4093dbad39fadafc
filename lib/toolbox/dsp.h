// Small signal and image filters: a first-order low pass, and 2-D kernels
// (a bilinear sub-pixel shift applied in 8-bit fixed point to 4-channel images).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t* first_pixel; // top-left pixel
    size_t width;         // pixels
    size_t stride;        // pixels from one row to the next
    size_t height;        // rows
    size_t channels;      // bytes per pixel; only 4 is accepted
} DspImageBuffer;

float dsp_low_pass(float input, float prev_output, float alpha);

// Fills a kernel_sz x kernel_sz kernel (odd, at least 3) that shifts an image
// by (x, y) of a pixel, each below kernel_sz - 1 in magnitude: the bilinear
// weights of the four source pixels around (-x, -y) from the centre, which
// must lie inside the kernel. The animation images pass fractions in (-1, 0].
void dsp_2d_kernel_subpixel_translate(size_t kernel_sz, float* kernel, float x, float y);

// The weights sum to 1 within 0.001.
bool dsp_2d_kernel_is_normalized(size_t kernel_sz, const float* kernel);

// dst pixel (x, y) = the kernel over the src window centred on
// (x + offs_x, y + offs_y), per byte, weights in 8.8 fixed point, low 8 bits
// kept. Window pixels outside src are skipped.
void dsp_2d_kernel_apply(size_t kernel_sz, const float* kernel, DspImageBuffer src, DspImageBuffer dst,
                         int offs_x, int offs_y);

#ifdef __cplusplus
}
#endif
