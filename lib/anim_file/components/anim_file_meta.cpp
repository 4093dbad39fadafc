/*
 * Loads the header and section table into an AnimFileMeta and answers lookups by name from the
 * copy in memory. Reading goes in a fixed order: the header's lengths are bounded before the chunk
 * is allocated, and the chunk's last byte is checked before its names are handled as strings.
 * walk_sections relies on both checks. The names in returned sections point into the chunk, so
 * they last only until anim_file_meta_free.
 */
#include "anim_file_meta.h"

#include <stdlib.h>
#include <string.h>

#include "anim_file_img.h"

namespace {

uint16_t u16(const uint8_t* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
uint32_t u32(const uint8_t* p) {
    // The top byte is cast first, since a value from 0x80 up, shifted as an int, would not fit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Picks fields by byte offset because the file's layout is packed and the struct's need not be.
// Byte 17 is left unread.
AnimFileHeader parse_header(const uint8_t* h) {
    AnimFileHeader hdr{};
    memcpy(hdr.signature, h, 8);
    hdr.flags = h[8];
    hdr.width = h[9];
    hdr.height = h[10];
    hdr.color_format = h[11];
    hdr.max_mask_length = u16(h + 12);
    hdr.max_pixel_length = u16(h + 14);
    hdr.fps = h[16];
    hdr.sections_chunk_length = u32(h + 18);
    hdr.frames_chunk_length = u32(h + 22);
    hdr.section_count = u32(h + 26);
    hdr.frame_count = u32(h + 30);
    return hdr;
}

bool check_header(const AnimFileHeader& h, uint64_t file_size) {
    if(memcmp(h.signature, "bicycle1", 8) != 0) return anim_file_error("signature");
    if(h.color_format > AnimFileColorFormatBgra8888) return anim_file_error("colour format");
    if(h.flags != 0) return anim_file_error("flags");
    if(h.section_count == 0 || h.frame_count == 0) return anim_file_error("no sections or no frames");
    // Added in 64 bits, so two huge lengths cannot wrap round to the real file size.
    if(kAnimFileHeaderSize + (uint64_t)h.sections_chunk_length + h.frames_chunk_length != file_size)
        return anim_file_error("file size differs from the header's lengths");
    // The mask walk divides by the width, so 0 must not get through.
    if(h.width == 0 || h.height == 0) return anim_file_error("zero width or height");
    if((size_t)h.width * h.height > kAnimFileMaxPixels) return anim_file_error("frame larger than any display");
    // The least is 13 + 7 = 20 bytes, one record named "default", which keeps the later look at
    // record 0 inside the chunk.
    if(h.sections_chunk_length < kAnimFileSectionMinSize + strlen("default") ||
       h.sections_chunk_length > kAnimFileMaxSectionsChunk)
        return anim_file_error("section chunk length");
    if((uint64_t)h.frame_count * kAnimFileFrameHeaderSize > h.frames_chunk_length)
        return anim_file_error("frames chunk shorter than its frame headers");
    // Every coded frame's pixels are read into a work buffer whole.
    if(h.max_pixel_length > anim_file_img_work_bytes(h.width, h.height))
        return anim_file_error("max_pixel_length larger than the work buffers");
    return true;
}

// Walks the records from the start; the last one named `name` wins.
bool walk_sections(const AnimFileMeta* meta, const char* name, AnimFileSection* out, bool* found) {
    const uint8_t* chunk = meta->sections;
    const size_t length = meta->header.sections_chunk_length;
    size_t pos = 0;
    uint32_t count = 0;
    *found = false;
    // pos cannot pass length, as each name's NUL lies inside the chunk, so the subtraction does
    // not wrap. A tail under 13 bytes is ignored.
    while(length - pos >= kAnimFileSectionMinSize) {
        if(++count > meta->header.section_count) return anim_file_error("more section records than section_count");
        const char* record_name = (const char*)chunk + pos + 12;
        // The chunk ends in 0, so the name ends inside it.
        size_t name_length = strlen(record_name);
        if(strcmp(record_name, name) == 0) {
            *out = {u32(chunk + pos), u32(chunk + pos + 4), u32(chunk + pos + 8), record_name};
            *found = true;
        }
        pos += kAnimFileSectionMinSize + name_length;
    }
    return true;
}

bool check_section(const AnimFileMeta* meta, const AnimFileSection& s) {
    const uint64_t frames = anim_file_meta_frames_offset(meta);
    // The end is inclusive: with 10 frames, 9 passes and 10 does not.
    if(s.start > s.end || s.end >= meta->header.frame_count) return anim_file_error("section frame range");
    if(s.frame_offs < frames || (uint64_t)s.frame_offs + kAnimFileFrameHeaderSize > meta->file_size)
        return anim_file_error("section frame offset outside the frames chunk");
    return true;
}

}  // namespace

uint32_t anim_file_meta_frames_offset(const AnimFileMeta* meta) {
    return (uint32_t)(kAnimFileHeaderSize + meta->header.sections_chunk_length);
}

bool anim_file_meta_read(File* file, AnimFileMeta* meta) {
    *meta = AnimFileMeta{};
    uint8_t raw[kAnimFileHeaderSize];
    meta->file_size = storage_file_size(file);
    if(!storage_file_seek(file, 0, true) || storage_file_read(file, raw, sizeof(raw)) != sizeof(raw))
        return anim_file_error("header read");
    meta->header = parse_header(raw);
    const AnimFileHeader& h = meta->header;
    if(!check_header(h, meta->file_size)) return false;

    meta->sections = (uint8_t*)malloc(h.sections_chunk_length);
    // Reads on from where the header ended, with no seek between.
    if(storage_file_read(file, meta->sections, h.sections_chunk_length) != h.sections_chunk_length) {
        anim_file_meta_free(meta);
        return anim_file_error("section chunk read");
    }
    if(meta->sections[h.sections_chunk_length - 1] != 0) {
        anim_file_meta_free(meta);
        return anim_file_error("section chunk does not end in 0");
    }
    // Section 0 is "default" over every frame, from the first one.
    const uint8_t* s0 = meta->sections;
    // frame_count - 1 cannot wrap, as check_header has refused 0.
    if(strcmp((const char*)s0 + 12, "default") != 0 || u32(s0) != 0 || u32(s0 + 4) != h.frame_count - 1 ||
       u32(s0 + 8) != anim_file_meta_frames_offset(meta)) {
        anim_file_meta_free(meta);
        return anim_file_error("section 0 is not the default section");
    }
    meta->color_format = (AnimFileColorFormat)h.color_format;
    meta->info = {h.width, h.height, h.fps, h.frame_count};
    return true;
}

// The pointer is set to null, so a second call does no harm.
void anim_file_meta_free(AnimFileMeta* meta) {
    free(meta->sections);
    meta->sections = nullptr;
}

// Only the chosen record is checked, not its neighbours, and out is written once that check has
// passed.
bool anim_file_meta_find_section(const AnimFileMeta* meta, const char* name, AnimFileSection* out) {
    bool found = false;
    AnimFileSection s{};
    if(!walk_sections(meta, name, &s, &found) || !found) return false;
    if(!check_section(meta, s)) return false;
    *out = s;
    return true;
}
