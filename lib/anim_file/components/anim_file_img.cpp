/*
 * Carries a frame from its stored form to the output by handing a buffer pointer from step to
 * step, with the content tag telling the next step what the buffer holds. Scratch work swaps
 * between buffer_a and buffer_b, and a step with nothing to convert passes its input on. With the
 * intermediate-buffer option, changed pixels gather in buffer_persistent and are filtered into
 * buffer_cutout; without it they go to buffer_cutout directly. Init needs the header's sizes
 * first, and buffer_cutout is neither allocated nor freed here.
 */
#include "anim_file_img.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "anim_file_mask.h"
#include "anim_file_qoi.h"
#include "check.h"
#include "dsp.h"
#include "rle.h"

namespace {

constexpr size_t kKernel = 3;

AnimFileBuffer* other_buffer(AnimFileImg* img, AnimFileBuffer* in) {
    return in == &img->buffer_a ? &img->buffer_b : &img->buffer_a;
}

// Gray4 gets 1 because its unit is a byte holding two pixels; the other formats use a whole pixel.
size_t block_size(AnimFileColorFormat format) {
    switch(format) {
        case AnimFileColorFormatBgr888: return 3;
        case AnimFileColorFormatGray4: return 1;
        default: return 4;
    }
}

bool decode(AnimFile* f, uint8_t pixel_encoding, AnimFileBuffer* in, AnimFileBuffer** out) {
    AnimFileImg* img = &f->img;
    if(pixel_encoding == AnimFilePixelEncodingRaw) {
        in->content = AnimFileBufferContentDecoded;
        *out = in;
        return true;
    }
    AnimFileBuffer* o = other_buffer(img, in);
    size_t n = 0;
    if(pixel_encoding == AnimFilePixelEncodingRle) {
        if(!rle_decompress(in->data, in->filled_bytes, o->data, o->max_bytes, block_size(f->meta.color_format), &n))
            return anim_file_error("pixel RLE broken or larger than the work buffer");
        o->filled_bytes = n;
        o->content = AnimFileBufferContentDecoded;
    } else {
        if(!anim_file_qoi_decode(in->data, in->filled_bytes, o->data, o->max_bytes / 4, &n))
            return anim_file_error("QOI chunk cut short or more pixels than the work buffer");
        // The decoder counts pixels of four bytes; the FullColor tag then makes unpack skip the
        // file's colour format.
        o->filled_bytes = n * 4;
        o->content = AnimFileBufferContentFullColor;
    }
    *out = o;
    return true;
}

bool unpack(AnimFile* f, AnimFileBuffer* in, AnimFileBuffer** out) {
    if(in->content == AnimFileBufferContentFullColor) {
        *out = in;
        return true;
    }
    const AnimFileColorFormat format = f->meta.color_format;
    if(format == AnimFileColorFormatBgra8888) {
        if(in->filled_bytes % 4) return anim_file_error("Bgra8888 data not whole pixels");
        in->content = AnimFileBufferContentFullColor;
        *out = in;
        return true;
    }
    AnimFileBuffer* o = other_buffer(&f->img, in);
    const uint8_t* s = in->data;
    uint8_t* d = o->data;
    size_t pixels;
    if(format == AnimFileColorFormatBgr888) {
        if(in->filled_bytes % 3) return anim_file_error("Bgr888 data not whole pixels");
        pixels = in->filled_bytes / 3;
    } else {
        pixels = in->filled_bytes * 2;
    }
    // The unpacked pixels grow (4/3 for Bgr888, 8 for Gray4): sized first.
    if(pixels > o->max_bytes / 4) return anim_file_error("unpacked pixels larger than the work buffer");
    if(format == AnimFileColorFormatBgr888) {
        for(size_t i = 0; i < pixels; i++) {
            d[i * 4 + 0] = s[i * 3 + 0];
            d[i * 4 + 1] = s[i * 3 + 1];
            d[i * 4 + 2] = s[i * 3 + 2];
            d[i * 4 + 3] = 255;
        }
    } else {
        for(size_t i = 0; i < pixels; i++) {
            uint8_t byte = s[i / 2];
            // The high nibble comes first and each lands in the upper half: 0xA5 gives 0xA0, then
            // 0x50.
            uint8_t v = (i & 1) ? (uint8_t)(byte << 4) : (uint8_t)(byte & 0xF0);
            d[i * 4 + 0] = d[i * 4 + 1] = d[i * 4 + 2] = v;
            d[i * 4 + 3] = 255;
        }
    }
    o->filled_bytes = pixels * 4;
    o->content = AnimFileBufferContentFullColor;
    *out = o;
    return true;
}

// Walks the mask twice, first to count and then to copy, so a broken mask or a wrong count fails
// before the destination changes. Pixels outside the mask are left as they were.
bool disperse(AnimFile* f, uint8_t mask_encoding, uint16_t mask_length, AnimFileBuffer* in, AnimFileBuffer** out) {
    const uint32_t w = f->meta.info.width, h = f->meta.info.height;
    const uint8_t* bits = f->mask.mask_buffer;
    size_t changed = 0;
    if(!anim_file_mask_walk(mask_encoding, bits, mask_length, w, h,
                            [&](uint32_t, uint32_t x0, uint32_t x1) { changed += x1 - x0; }))
        return anim_file_error("mask broken");
    const size_t pixels = in->filled_bytes / 4;
    // Gray4 stores pixels in pairs, so an odd count brings one extra: 5 changed pixels take 3
    // bytes, which unpack to 6.
    const bool spare = f->meta.color_format == AnimFileColorFormatGray4 && pixels == changed + 1;
    if(pixels != changed && !spare) return anim_file_error("pixel count differs from the mask");

    const bool bordered = f->options & AnimFileOptionIntermediateInternalBuffer;
    AnimFileBuffer* dst = bordered ? &f->img.buffer_persistent : &f->img.buffer_cutout;
    // The persistent picture has a one-pixel border: at width 10 the stride is 12 and the origin
    // 13, which is row 1, column 1.
    const size_t stride = bordered ? w + 2 : w;
    const size_t origin = bordered ? stride + 1 : 0;
    const uint8_t* src = in->data;
    anim_file_mask_walk(mask_encoding, bits, mask_length, w, h, [&](uint32_t y, uint32_t x0, uint32_t x1) {
        uint8_t* row = dst->data + (origin + (size_t)y * stride + x0) * 4;
        memcpy(row, src, (size_t)(x1 - x0) * 4);
        src += (size_t)(x1 - x0) * 4;
    });
    dst->content = bordered ? AnimFileBufferContentDispersed : AnimFileBufferContentCut;
    *out = dst;
    return true;
}

void cut(AnimFile* f, AnimFileBuffer* in) {
    if(in->content == AnimFileBufferContentCut) return;
    AnimFileImg* img = &f->img;
    yora_check(in == &img->buffer_persistent && in->content == AnimFileBufferContentDispersed);
    const size_t w = f->meta.info.width, h = f->meta.info.height;
    // The source takes in the border, which stays zero, so the 3 x 3 kernel has neighbours at the
    // picture's edge.
    DspImageBuffer src{in->data, w + 2, w + 2, h + 2, 4};
    DspImageBuffer dst{img->buffer_cutout.data, (size_t)img->cutout_w, (size_t)img->cutout_w, (size_t)img->cutout_h, 4};
    // Output (0, 0) is picture (cutout_x, cutout_y): one in from the border.
    dsp_2d_kernel_apply(kKernel, img->cutout_kernel, src, dst, img->cutout_x + 1, img->cutout_y + 1);
    img->buffer_cutout.content = AnimFileBufferContentCut;
}

AnimFileBuffer work_buffer(size_t bytes, bool zeroed) {
    AnimFileBuffer b{};
    b.data = (uint8_t*)(zeroed ? calloc(1, bytes) : malloc(bytes));
    yora_check(b.data);
    b.max_bytes = bytes;
    return b;
}

}  // namespace

// One size serves all the work buffers, though only the persistent one uses the border;
// check_header also bounds max_pixel_length by it. 160 x 80 gives 162 x 82 x 4 = 53136 bytes.
size_t anim_file_img_work_bytes(uint32_t width, uint32_t height) {
    return ((size_t)width + 2) * ((size_t)height + 2) * 4;
}

void anim_file_img_init(AnimFile* file) {
    const size_t bytes = anim_file_img_work_bytes(file->meta.info.width, file->meta.info.height);
    file->img.buffer_a = work_buffer(bytes, false);
    file->img.buffer_b = work_buffer(bytes, false);
    if(file->options & AnimFileOptionIntermediateInternalBuffer) file->img.buffer_persistent = work_buffer(bytes, true);
}

// Clearing the records leaves null pointers, so a second call frees nothing. Without the option,
// buffer_persistent must already be null here.
void anim_file_img_free(AnimFileImg* img) {
    free(img->buffer_a.data);
    free(img->buffer_b.data);
    free(img->buffer_persistent.data);
    img->buffer_a = img->buffer_b = img->buffer_persistent = AnimFileBuffer{};
}

void anim_file_img_set_cutout(AnimFileImg* img, float x, float y) {
    // floorf, not a cast, keeps the shift above -1 and at most 0 for negative positions too: -0.5
    // becomes pixel -1 with shift -0.5.
    float fx = floorf(x), fy = floorf(y);
    img->cutout_x = (int)fx;
    img->cutout_y = (int)fy;
    dsp_2d_kernel_subpixel_translate(kKernel, img->cutout_kernel, fx - x, fy - y);
}

bool anim_file_img_render(AnimFile* file, const AnimFileFrameHeader& hdr) {
    AnimFileBuffer* buf = &file->img.buffer_a;
    // The steps may overwrite buffer_a and its tag, so each frame has to be loaded and tagged
    // afresh.
    yora_check(buf->content == AnimFileBufferContentFromFile);
    // The low nibble picks the pixel encoding and the high one the mask's: 0x21 is RLE pixels
    // under an RLE mask that starts black.
    if(!decode(file, hdr.joint_encoding & 0x0F, buf, &buf)) return false;
    if(!unpack(file, buf, &buf)) return false;
    if(!disperse(file, hdr.joint_encoding >> 4, hdr.mask_length, buf, &buf)) return false;
    cut(file, buf);
    yora_check(file->img.buffer_cutout.content == AnimFileBufferContentCut);
    return true;
}
