/*
 * Builds kernels that shift an image by part of a pixel and runs kernels over 4-byte pixels; a
 * separate low pass smooths single values. The shift is split per axis into a whole offset and a
 * fraction, whose products become at most four weights. Applying a kernel turns its weights into
 * integers, clears the target and sums the source pixels under the window.
 */
#include "dsp.h"

#include <math.h>
#include <algorithm>
#include <string.h>

#include "yora_core.h"

namespace {

constexpr float kEpsilon = 0.001f;
constexpr size_t kChannels = 4;
// Kernels live on the stack during application; animations use 3x3.
constexpr size_t kMaxKernel = 7;

}  // namespace

float dsp_low_pass(float input, float prev_output, float alpha) {
    // alpha is the share of the old output that is kept: 0.75 with a previous 100 and an input of
    // 200 gives 125.
    return alpha * prev_output + (1.0f - alpha) * input;
}

namespace {

// A shift by v samples the source at -v: between the neighbours at whole
// offsets `first` and `first` + 1, with weight `frac` on the second.
struct Taps {
    int first;
    float frac;
};

Taps taps_for_shift(float v) {
    if (fabsf(v) <= kEpsilon) {
        return {0, 0.0f};
    }
    const float at = -v;
    // floorf rounds down for negatives too, which keeps frac from going below 0: a shift of 0.25
    // gives at = -0.25, first = -1 and frac = 0.75.
    Taps t = {static_cast<int>(floorf(at)), 0.0f};
    t.frac = at - static_cast<float>(t.first);
    // Within the tolerance of a whole pixel: that pixel alone.
    if (t.frac < kEpsilon) {
        t.frac = 0.0f;
    } else if (t.frac > 1.0f - kEpsilon) {
        t.first++;
        t.frac = 0.0f;
    }
    return t;
}

}  // namespace

void dsp_2d_kernel_subpixel_translate(size_t kernel_sz, float* kernel, float x, float y) {
    yora_check(kernel_sz >= 3 && kernel_sz % 2 == 1);
    yora_check(kernel);
    const float limit = static_cast<float>(kernel_sz - 1) + kEpsilon;
    // Tested before taps_for_shift converts to int; a NaN fails the comparison as well.
    yora_check(fabsf(x) < limit && fabsf(y) < limit);
    const int c = static_cast<int>(kernel_sz / 2);
    const Taps tx = taps_for_shift(x);
    const Taps ty = taps_for_shift(y);
    // Both taps of each axis inside the kernel (the second only when it weighs).
    auto fits = [c](const Taps& t) { return t.first >= -c && t.first + (t.frac > 0.0f ? 1 : 0) <= c; };
    // In a 3x3 kernel a shift of -1 fits (first = 1, no second tap), while -1.5 passes the range
    // check above but would need offset 2.
    yora_check(fits(tx) && fits(ty));
    const int size = static_cast<int>(kernel_sz);
    for (size_t i = 0; i < kernel_sz * kernel_sz; i++) {
        kernel[i] = 0.0f;
    }
    const float wx[2] = {1.0f - tx.frac, tx.frac};
    const float wy[2] = {1.0f - ty.frac, ty.frac};
    for (int row = 0; row < 2; row++) {
        for (int col = 0; col < 2; col++) {
            const float w = wy[row] * wx[col];
            // A tap of zero weight may lie one past the kernel edge, so it must not be stored.
            if (w > 0.0f) {
                kernel[(c + ty.first + row) * size + (c + tx.first + col)] = w;
            }
        }
    }
}

bool dsp_2d_kernel_is_normalized(size_t kernel_sz, const float* kernel) {
    yora_check(kernel);
    float sum = 0.0f;
    for (size_t i = 0; i < kernel_sz * kernel_sz; i++) {
        sum += kernel[i];
    }
    return fabsf(sum - 1.0f) < kEpsilon;
}

void dsp_2d_kernel_apply(size_t kernel_sz, const float* kernel, DspImageBuffer src, DspImageBuffer dst,
                         int offs_x, int offs_y) {
    yora_check(kernel_sz != 0 && kernel_sz % 2 == 1 && kernel_sz <= kMaxKernel);
    yora_check(kernel);
    yora_check(dst.width <= src.width && dst.height <= src.height);
    yora_check(src.channels == kChannels && dst.channels == kChannels);

    int32_t fixed[kMaxKernel * kMaxKernel];
    for (size_t i = 0; i < kernel_sz * kernel_sz; i++) {
        // Truncates toward zero: 0.75 becomes 192. Non-negative weights that sum to 1 total at
        // most 256 this way, so source bytes of 255 come out no higher than 255.
        fixed[i] = static_cast<int32_t>(kernel[i] * 256.0f);
    }
    for (size_t y = 0; y < dst.height; y++) {
        // Cleared before src is read, so the two buffers must not overlap. Pixels outside the
        // ranges below keep this zero.
        memset(dst.first_pixel + y * dst.stride * kChannels, 0, dst.width * kChannels);
    }
    const int half = static_cast<int>(kernel_sz / 2);
    const int size = static_cast<int>(kernel_sz);
    const int src_w = static_cast<int>(src.width), src_h = static_cast<int>(src.height);
    const int x_begin = offs_x < 0 ? -offs_x : 0, y_begin = offs_y < 0 ? -offs_y : 0;
    // Together with x_begin, keeps the window centre inside src: with both widths 10, offs_x = 2
    // ends at 8 and offs_x = -2 begins at 2.
    const int x_end = std::min(src_w - offs_x, static_cast<int>(dst.width));
    const int y_end = std::min(src_h - offs_y, static_cast<int>(dst.height));
    for (int y = y_begin; y < y_end; y++) {
        for (int x = x_begin; x < x_end; x++) {
            int32_t sum[kChannels] = {};
            for (int ky = 0; ky < size; ky++) {
                const int sy = y + offs_y + ky - half;
                // The weight of a skipped pixel is not shared out among the others; the pixel
                // counts as zero.
                if (sy < 0 || sy >= src_h) {
                    continue;
                }
                for (int kx = 0; kx < size; kx++) {
                    const int sx = x + offs_x + kx - half;
                    if (sx < 0 || sx >= src_w) {
                        continue;
                    }
                    const uint8_t* px = src.first_pixel + (static_cast<size_t>(sy) * src.stride + sx) * kChannels;
                    const int32_t w = fixed[ky * size + kx];
                    for (size_t ch = 0; ch < kChannels; ch++) {
                        sum[ch] += px[ch] * w;
                    }
                }
            }
            uint8_t* out = dst.first_pixel + (static_cast<size_t>(y) * dst.stride + x) * kChannels;
            for (size_t ch = 0; ch < kChannels; ch++) {
                out[ch] = static_cast<uint8_t>((sum[ch] >> 8) & 0xFF);
            }
        }
    }
}
