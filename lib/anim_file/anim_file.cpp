/*
 * Plays an animation file one frame per call, decoding each frame over the previous picture into
 * the caller's buffer. Opening reads the metadata and requests the "default" section; an output
 * buffer must then be set before the first frame. Sections and frames meet in file->seq, where the
 * requested offset names the record to show and the loaded offset the one last shown. When the two
 * differ, anim_file_frame renders the requested record; when they match, it moves on within the
 * section, to a waiting section, or back to the start.
 */
#include "anim_file.h"

#include <stdlib.h>
#include <string.h>

#include "anim_file_i.h"
#include "check.h"
#include "components/anim_file_img.h"
#include "components/anim_file_meta.h"
#include "components/anim_file_start.h"
#include "dsp.h"
#include "log.h"

namespace {

// Built from single bytes, so the little-endian value may sit at an odd address.
uint16_t u16(const uint8_t* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}

// Masks hold one bit per pixel, rounded up to whole bytes: 9 bits take 2.
size_t mask_bytes(uint32_t bits) {
    return (bits + 7) / 8;
}

// An unknown name returns before anything is changed, so the current section plays on.
bool select_section(AnimFile* file, uint32_t flags, const char* name) {
    AnimFileSection s;
    if(!anim_file_meta_find_section(&file->meta, name, &s)) return false;
    anim_file_start_set_requested(file, {s.start, s.end, s.frame_offs, flags});
    return true;
}

// Every byte of the frame is read or the frame fails: a short read never
// leaves the previous frame's bytes to be decoded.
bool read_exact(File* f, void* buffer, size_t length) {
    return length == 0 || storage_file_read(f, buffer, length) == length;
}

// Loads and draws the record at `offset`. Lengths from the file are checked against the buffers
// and the file size before the reads that use them.
bool render(AnimFile* file, uint32_t offset) {
    const AnimFileMeta& meta = file->meta;
    // The sum is made in 64 bits, so an offset near the 32-bit limit can't wrap round and pass.
    if(offset < anim_file_meta_frames_offset(&meta) || (uint64_t)offset + kAnimFileFrameHeaderSize > meta.file_size)
        return anim_file_error("frame offset outside the frames chunk");
    uint8_t raw[kAnimFileFrameHeaderSize];
    if(!storage_file_seek(file->file, offset, true) || !read_exact(file->file, raw, sizeof(raw)))
        return anim_file_error("frame header read");
    const AnimFileFrameHeader hdr{raw[0], u16(raw + 1), u16(raw + 3)};
    // One byte carries both encodings: 0x21 means mask encoding 2 and pixel encoding 1. A value
    // above 0x4F would be a mask encoding above 4.
    const uint8_t mask_encoding = hdr.joint_encoding >> 4, pixel_encoding = hdr.joint_encoding & 0x0F;
    if(hdr.joint_encoding > 0x4F || pixel_encoding > AnimFilePixelEncodingQoiLike)
        return anim_file_error("frame encoding");
    if(mask_encoding <= AnimFileMaskEncodingFullyWhite) {
        if(hdr.mask_length != 0) return anim_file_error("mask length of a plain mask");
    } else if(hdr.mask_length > meta.header.max_mask_length) {
        // The mask buffer was allocated for max_mask_length bits, so a longer mask would overrun
        // it.
        return anim_file_error("mask longer than max_mask_length");
    }
    // A bitmap needs a bit for each pixel of the picture; with fewer, pixels at the end would have
    // no mask.
    if(mask_encoding == AnimFileMaskEncodingBitmap &&
       hdr.mask_length < (uint32_t)meta.info.width * meta.info.height)
        return anim_file_error("bitmap mask shorter than the frame");
    AnimFileBuffer& a = file->img.buffer_a;
    if(pixel_encoding != AnimFilePixelEncodingRaw && hdr.pixel_length > meta.header.max_pixel_length)
        return anim_file_error("pixels longer than max_pixel_length");
    // Raw pixels skip the max_pixel_length test above, so this is the limit that holds for every
    // encoding.
    if(hdr.pixel_length > a.max_bytes) return anim_file_error("pixels larger than the work buffer");
    if((uint64_t)offset + kAnimFileFrameHeaderSize + mask_bytes(hdr.mask_length) + hdr.pixel_length > meta.file_size)
        return anim_file_error("frame runs past the end of the file");
    if(!read_exact(file->file, file->mask.mask_buffer, mask_bytes(hdr.mask_length)))
        return anim_file_error("mask read");
    if(!read_exact(file->file, a.data, hdr.pixel_length)) return anim_file_error("pixels read");
    a.filled_bytes = hdr.pixel_length;
    a.content = AnimFileBufferContentFromFile;
    // Recorded before drawing, because next_frame_offset works out the following record from these
    // two fields.
    file->seq.frame_hdr = hdr;
    file->seq.loaded_frame_offset = offset;
    if(anim_file_img_render(file, hdr)) return true;
    // Not loaded: asked again, the frame fails again instead of passing for shown.
    file->seq.loaded_frame_offset = 0;
    return false;
}

// The record after the loaded one.
uint32_t next_frame_offset(const AnimFile* file) {
    const AnimFileFrameHeader& h = file->seq.frame_hdr;
    uint64_t next = (uint64_t)file->seq.loaded_frame_offset + kAnimFileFrameHeaderSize + mask_bytes(h.mask_length) +
                    h.pixel_length;
    // An offset past the file fails its render; it must not wrap into the file.
    return next > UINT32_MAX ? UINT32_MAX : (uint32_t)next;
}

}  // namespace

// Returns false so that a failed check can log and return in one statement.
bool anim_file_error(const char* detail) {
    YORA_LOG_E(ANIM_FILE_TAG, "Error! Enable ANIM_FILE_DETAILED_ERRORS for detail");
#ifdef ANIM_FILE_DETAILED_ERRORS
    YORA_LOG_E(ANIM_FILE_TAG, "%s", detail);
#else
    (void)detail;
#endif
    return false;
}

extern "C" AnimFile* anim_file_alloc(Storage* storage, const char* path, AnimFileOption options) {
    yora_check(storage);
    yora_check(path);
    yora_check((unsigned)options <= AnimFileOptionIntermediateInternalBuffer);
    // Zeroed memory gives null buffers and a loaded offset of 0, which stands for no frame loaded
    // yet.
    auto* file = (AnimFile*)calloc(1, sizeof(AnimFile));
    yora_check(file);
    file->options = options;
    file->file = storage_file_alloc(storage);
    if(!storage_file_open(file->file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        anim_file_error("open");
        storage_file_free(file->file);
        free(file);
        return nullptr;
    }
    // A file without a "default" section is refused, even if its other sections could be played.
    if(!anim_file_meta_read(file->file, &file->meta) || !select_section(file, AnimFilePlayFlagNone, "default")) {
        anim_file_meta_free(&file->meta);
        storage_file_free(file->file);
        free(file);
        return nullptr;
    }
    // With a maximum of 0 the buffer stays null. Only masks of length 0 then pass render's checks,
    // and read_exact doesn't touch the buffer for those.
    if(file->meta.header.max_mask_length) {
        file->mask.mask_buffer = (uint8_t*)malloc(mask_bytes(file->meta.header.max_mask_length));
        yora_check(file->mask.mask_buffer);
    }
    return file;
}

extern "C" void anim_file_free(AnimFile* file) {
    yora_check(file);
    anim_file_img_free(&file->img);
    free(file->mask.mask_buffer);
    anim_file_meta_free(&file->meta);
    storage_file_free(file->file);
    free(file);
}

extern "C" AnimFileInfo anim_file_info(const AnimFile* file) {
    yora_check(file);
    return file->meta.info;
}

extern "C" void anim_file_set_out_buf(AnimFile* file, size_t width, size_t height, void* buffer) {
    yora_check(file);
    yora_check(buffer);
    yora_check(width && height);
    const bool bordered = file->options & AnimFileOptionIntermediateInternalBuffer;
    // Without the bordered copy the frames are written straight into the output.
    if(width != file->meta.info.width || height != file->meta.info.height) yora_check(bordered);
    // The work buffers are set up on the first call only; later calls just replace the output.
    if(!file->img.buffer_a.data) anim_file_img_init(file);
    AnimFileImg& img = file->img;
    img.buffer_cutout = {(uint8_t*)buffer, width * height * 4, 0, AnimFileBufferContentUninitialized};
    img.cutout_w = (int)width;
    img.cutout_h = (int)height;
    // A kernel that is already normalized is kept, so changing the output buffer doesn't move the
    // window. Otherwise the window starts at (0, 0).
    if(!dsp_2d_kernel_is_normalized(3, img.cutout_kernel)) anim_file_img_set_cutout(&img, 0, 0);
}

extern "C" bool anim_file_set_section(AnimFile* file, AnimFilePlayFlag flags, const char* name) {
    yora_check(file);
    yora_check(name);
    return select_section(file, flags, name);
}

extern "C" void anim_file_set_offset(AnimFile* file, float x, float y) {
    yora_check(file);
    yora_check(file->options & AnimFileOptionIntermediateInternalBuffer);
    anim_file_img_set_cutout(&file->img, x, y);
}

// The branches run in order of priority: a requested offset not yet shown, the next frame of the
// range, a waiting section, then the loop. With active.start 0 and last_frame_idx 2, the call
// after frame 2 draws frame 0 and returns index 2 with Looping, and the call after that draws
// frame 1 and returns index 0.
extern "C" AnimFileFrameInfo anim_file_frame(AnimFile* file) {
    yora_check(file);
    yora_check(file->img.buffer_cutout.data);
    AnimFileSeq& seq = file->seq;
    AnimFileStart& start = file->start;
    const AnimFileFrameInfo before{0, seq.frame_idx};
    uint32_t flags = 0;
    if(seq.loaded_frame_offset != seq.requested_frame_offset) {
        // a new section
    } else if(seq.frame_idx != seq.last_frame_idx) {
        // The index moves before the frame is drawn. If drawing fails, the offsets differ on the
        // next call, so the first branch retries the same frame without counting it twice.
        seq.frame_idx++;
        seq.requested_frame_offset = next_frame_offset(file);
    } else if(start.is_pending) {
        // A waiting section is looked at only after the last frame of the range, and before the
        // loop test, so it also ends a looping section.
        start.is_pending = false;
        anim_file_start_activate(file, start.pending);
    } else if(start.active.flags & AnimFilePlayFlagLoop) {
        seq.frame_idx = start.active.start;
        seq.requested_frame_offset = start.active.start_offset;
        flags |= AnimFileFrameFlagLooping;
    } else {
        return {AnimFileFrameFlagFinished | AnimFileFrameFlagNoChange, before.index};
    }
    if(!render(file, seq.requested_frame_offset)) return {AnimFileFrameFlagError, before.index};
    if(seq.frame_idx == seq.last_frame_idx) flags |= AnimFileFrameFlagLast;
    // These flags are handed out once, with the first frame drawn after they were set; a failed
    // frame leaves them for a later call.
    flags |= seq.external_flags;
    seq.external_flags = 0;
    return {flags, before.index};
}
