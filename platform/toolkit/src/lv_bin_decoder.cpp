// The stored image decoder: the toolkit's version 9 image files (*.image)
// and compiled-in descriptors. Every size the header gives is checked
// against the file and against the largest display before anything is
// allocated, so no file reaches the heap's out-of-memory stop.
#include "lv_internal.h"

namespace {

// Decodes images from *.image files or from descriptors in memory into draw buffers, through four
// callbacks registered with the toolkit's decoder list. The info callback checks the header; open
// reads a file's header again, decodes the whole picture and closes the file; get_area then hands
// out the full area once, and close releases the buffer unless it is cached. Both kinds of source
// are read through one bounds-checked helper, so the row code does not care where the bytes come
// from. Compressed payloads pass the header check but are refused at open.
constexpr uint32_t kLegacyHeaderSize = 4;

struct Source {
    // Exactly one of the two.
    lv_fs_file_t* file;
    const lv_image_dsc_t* dsc;
    uint32_t data_offset;  // where the palette (or the rows) start
    uint32_t size;         // bytes from the start of the file or of dsc->data
};

bool read_at(const Source& s, uint32_t offset, void* out, uint32_t n) {
    // The sum is made in 64 bits, since a large offset plus n could wrap in 32 bits and appear to
    // fit.
    if((uint64_t)offset + n > s.size) return false;
    if(s.dsc) {
        memcpy(out, s.dsc->data + offset, n);
        return true;
    }
    if(lv_fs_seek(s.file, offset, LV_FS_SEEK_SET) != LV_FS_RES_OK) return false;
    uint32_t br = 0;
    // A short read counts as a failure, so callers never work on a partly filled buffer.
    return lv_fs_read(s.file, out, n, &br) == LV_FS_RES_OK && br == n;
}

uint32_t min_stride(const lv_image_header_t& h) {
    // Bits are rounded up to whole bytes: 5 pixels at 4 bits are 20 bits, which need 3 bytes.
    return (h.w * lv_color_format_get_bpp((lv_color_format_t)h.cf) + 7) / 8;
}

// Bytes after the header that the image needs: palette, rows, alpha plane.
uint64_t payload_size(const lv_image_header_t& h) {
    uint64_t n = (uint64_t)lv_color_format_palette_entries((lv_color_format_t)h.cf) * 4 + (uint64_t)h.stride * h.h;
    // This format keeps its alpha apart, one byte per pixel after all the colour rows and without
    // row padding.
    if(h.cf == LV_COLOR_FORMAT_RGB565A8) n += (uint64_t)h.w * h.h;
    return n;
}

// The header's fields against the bytes there are after it.
bool header_sound(const lv_image_header_t& h, uint64_t available, const char* name) {
    // The format comes first because the row size and palette size below are both looked up from
    // it.
    if(!lv_color_format_is_decodable((lv_color_format_t)h.cf)) {
        LV_LOG_WARN("Unknown image colour format %u: %s", (unsigned)h.cf, name);
        return false;
    }
    if(h.w == 0 || h.h == 0) {
        LV_LOG_WARN("Image has no pixels (%ux%u): %s", (unsigned)h.w, (unsigned)h.h, name);
        return false;
    }
    // The row loops index by width within a buffer of stride bytes, so a smaller stride would let
    // them read past its end.
    if(h.stride < min_stride(h)) {
        LV_LOG_WARN("Image stride %u below its row of %u bytes: %s", (unsigned)h.stride, (unsigned)min_stride(h), name);
        return false;
    }
    if((uint64_t)h.w * h.h > lv_image_decoder_max_pixels()) {
        LV_LOG_WARN("Image %ux%u larger than the display: %s", (unsigned)h.w, (unsigned)h.h, name);
        return false;
    }
    // A compressed payload is not measured, as its stored length says nothing about the size of
    // the rows.
    if(!(h.flags & LV_IMAGE_FLAGS_COMPRESSED) && payload_size(h) > available) {
        LV_LOG_WARN("Image file too short: %s", name);
        return false;
    }
    return true;
}

lv_color32_t palette_color(const uint8_t* p) {
    // Entries are stored blue, green, red, alpha, the same order as the fields of lv_color32_t.
    return lv_color32_t{p[0], p[1], p[2], p[3]};
}

uint32_t bits_at(const uint8_t* row, uint32_t x, uint32_t bpp) {
    uint32_t bit = x * bpp;
    uint32_t byte = row[bit / 8];
    // With 2 bits per pixel, pixel 1 starts at bit 2 and the shift is 4, which picks bits 5 and 4
    // of the byte. At 8 bits the shift is 0 and the whole byte is returned.
    uint32_t shift = 8 - bpp - (bit % 8);  // the first pixel in the high bits
    return (byte >> shift) & ((1u << bpp) - 1);
}

uint8_t expand(uint32_t v, uint32_t bits) {
    // Scales so that the largest input becomes 255: a 5-bit 31 gives 255, a 4-bit 8 gives 136, and
    // 8-bit values stay as they are.
    return (uint8_t)(v * 255 / ((1u << bits) - 1));
}

// Rows into `out` (ARGB8888 or A8 for alpha-only formats).
bool decode_rows(const Source& s, const lv_image_header_t& h, lv_draw_buf_t* out) {
    lv_color_format_t cf = (lv_color_format_t)h.cf;
    uint32_t entries = lv_color_format_palette_entries(cf);
    uint8_t* palette = nullptr;
    uint32_t offset = s.data_offset;
    if(entries) {
        // Four bytes per palette entry; the rows begin right behind the palette, so the offset
        // moves on by the same amount.
        palette = (uint8_t*)lv_malloc(entries * 4);
        if(!read_at(s, offset, palette, entries * 4)) {
            lv_free(palette);
            return false;
        }
        offset += entries * 4;
    }
    // One row is held at a time and reused, padding included, which keeps the working memory small
    // beside the output buffer.
    uint8_t* row = (uint8_t*)lv_malloc(h.stride);
    uint8_t* alpha_row = cf == LV_COLOR_FORMAT_RGB565A8 ? (uint8_t*)lv_malloc(h.w) : nullptr;
    uint32_t bpp = lv_color_format_get_bpp(cf);
    bool ok = true;
    for(uint32_t y = 0; y < h.h && ok; y++) {
        ok = read_at(s, offset + y * h.stride, row, h.stride);
        // The alpha plane starts after h.stride * h.h bytes of colour; its rows are h.w bytes
        // apart, not h.stride.
        if(ok && alpha_row) ok = read_at(s, offset + h.stride * h.h + y * h.w, alpha_row, h.w);
        // The output has its own stride, which may differ from that of the source.
        uint8_t* o = out->data + (size_t)y * out->header.stride;
        // A failed read clears ok, so stale row contents are not converted and the outer loop ends
        // as well.
        for(uint32_t x = 0; x < h.w && ok; x++) {
            lv_color32_t c{0, 0, 0, 0xFF};
            switch(cf) {
                case LV_COLOR_FORMAT_I1:
                case LV_COLOR_FORMAT_I2:
                case LV_COLOR_FORMAT_I4:
                case LV_COLOR_FORMAT_I8: c = palette_color(palette + bits_at(row, x, bpp) * 4); break;
                case LV_COLOR_FORMAT_A1:
                case LV_COLOR_FORMAT_A2:
                case LV_COLOR_FORMAT_A4:
                // Alpha-only output takes one byte per pixel. The continue goes on to the next x
                // and skips the four-byte copy below.
                case LV_COLOR_FORMAT_A8: o[x] = expand(bits_at(row, x, bpp), bpp); continue;
                case LV_COLOR_FORMAT_L8: c = {row[x], row[x], row[x], 0xFF}; break;
                case LV_COLOR_FORMAT_RGB888: c = {row[x * 3], row[x * 3 + 1], row[x * 3 + 2], 0xFF}; break;
                case LV_COLOR_FORMAT_ARGB8888:
                    c = {row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]};
                    break;
                case LV_COLOR_FORMAT_XRGB8888: c = {row[x * 4], row[x * 4 + 1], row[x * 4 + 2], 0xFF}; break;
                case LV_COLOR_FORMAT_RGB565:
                case LV_COLOR_FORMAT_RGB565A8:
                case LV_COLOR_FORMAT_ARGB8565: {
                    // ARGB8565 stores its alpha in a third byte after each colour pair, so pixels
                    // are 3 bytes apart instead of 2.
                    uint32_t step = cf == LV_COLOR_FORMAT_ARGB8565 ? 3 : 2;
                    // The low byte comes first. A value of 0xF800 gives red 31, expanded to 255,
                    // with green and blue 0.
                    uint32_t v = row[x * step] | (row[x * step + 1] << 8);
                    c.red = expand(v >> 11, 5);
                    c.green = expand((v >> 5) & 0x3F, 6);
                    c.blue = expand(v & 0x1F, 5);
                    c.alpha = cf == LV_COLOR_FORMAT_ARGB8565 ? row[x * 3 + 2]
                              : alpha_row                    ? alpha_row[x]
                                                             : 0xFF;
                    break;
                }
                default: ok = false; break;
            }
            memcpy(o + x * 4, &c, 4);
        }
    }
    lv_free(palette);
    lv_free(row);
    lv_free(alpha_row);
    return ok;
}

// An indexed image kept indexed: the palette, then the rows at the least
// stride (the file's may be wider).
bool copy_indexed(const Source& s, const lv_image_header_t& h, lv_draw_buf_t* out) {
    // Palette size in bytes, used both as the length to copy and as the start of the rows in the
    // output buffer.
    uint32_t palette = lv_color_format_palette_entries((lv_color_format_t)h.cf) * 4;
    if(!read_at(s, s.data_offset, out->data, palette)) return false;
    uint32_t stride = out->header.stride;
    // Source rows are h.stride apart but only the output's stride is copied from each, which drops
    // any padding.
    for(uint32_t y = 0; y < h.h; y++)
        if(!read_at(s, s.data_offset + palette + y * h.stride, out->data + palette + (size_t)y * stride, stride))
            return false;
    return true;
}

bool is_file_for_us(const lv_image_decoder_dsc_t* dsc) {
    // The type is tested first, because src is read as a path only for file sources. The extension
    // must match exactly, including case.
    return dsc->src_type == LV_IMAGE_SRC_FILE && strcmp(lv_fs_get_ext((const char*)dsc->src), "image") == 0;
}

// Reads and checks the header of a file source; the file stays open in dsc.
lv_result_t file_header(lv_image_decoder_dsc_t* dsc, lv_image_header_t* header, Source* s) {
    const char* path = (const char*)dsc->src;
    lv_fs_res_t res = lv_fs_open(&dsc->file, path, LV_FS_MODE_RD);
    if(res != LV_FS_RES_OK) {
        LV_LOG_WARN("Open file failed: %d", (int)res);
        return LV_RESULT_INVALID;
    }
    uint32_t size = 0;
    lv_fs_size(&dsc->file, &size);
    *s = Source{&dsc->file, nullptr, LV_IMAGE_HEADER_SIZE, size};
    uint8_t raw[LV_IMAGE_HEADER_SIZE] = {};
    uint32_t br = 0;
    res = lv_fs_read(&dsc->file, raw, LV_IMAGE_HEADER_SIZE, &br);
    // The older header needs only 4 bytes, so a short read is accepted unless the first byte
    // announces the newer, longer header.
    if(res != LV_FS_RES_OK || br < kLegacyHeaderSize || (raw[0] == LV_IMAGE_HEADER_MAGIC && br != LV_IMAGE_HEADER_SIZE)) {
        LV_LOG_WARN("Read file header failed: %d with len: %lu, expected: %zu", (int)res, (unsigned long)br,
                    (size_t)LV_IMAGE_HEADER_SIZE);
        return LV_RESULT_INVALID;
    }
    lv_image_header_t h{};
    if(raw[0] != LV_IMAGE_HEADER_MAGIC) {
        LV_LOG_WARN("Legacy bin image detected: %s", path);
        // The older 4-byte header: format in the first byte, then 11 bits
        // each of width and height. Taken only when it is self-consistent.
        uint32_t word = raw[0] | (raw[1] << 8) | (raw[2] << 16) | ((uint32_t)raw[3] << 24);
        h.magic = LV_IMAGE_HEADER_MAGIC;
        h.cf = raw[0];
        // Width sits in bits 10 to 20 and height in bits 21 to 31, so neither can exceed 2047.
        h.w = (word >> 10) & 0x7FF;
        h.h = (word >> 21) & 0x7FF;
        // The older header has no stride, so rows are taken as tightly packed. An unknown format
        // gets 0 here and is turned down by its format in header_sound.
        h.stride = lv_color_format_is_decodable((lv_color_format_t)h.cf) ? min_stride(h) : 0;
        s->data_offset = kLegacyHeaderSize;
        if(!header_sound(h, size - kLegacyHeaderSize, path)) return LV_RESULT_INVALID;
    } else {
        h.magic = raw[0];
        h.cf = raw[1];
        // Two-byte fields are put together from single bytes, low byte first, so the result does
        // not depend on the processor's byte order or alignment.
        h.flags = raw[2] | (raw[3] << 8);
        h.w = raw[4] | (raw[5] << 8);
        h.h = raw[6] | (raw[7] << 8);
        h.stride = raw[8] | (raw[9] << 8);
        if(!header_sound(h, size - LV_IMAGE_HEADER_SIZE, path)) return LV_RESULT_INVALID;
    }
    *header = h;
    return LV_RESULT_OK;
}

// A compressed payload: the toolkit here has no decompressor.
void refuse_compressed(const Source& s) {
    // Zeroed first, so a payload shorter than four bytes still gives a defined method number for
    // the log.
    uint8_t method[4] = {};
    read_at(s, s.data_offset, method, 4);
    uint32_t m = method[0] | (method[1] << 8) | (method[2] << 16) | ((uint32_t)method[3] << 24);
    if(m == LV_IMAGE_COMPRESS_RLE)
        LV_LOG_WARN("RLE decompress is not enabled");
    else if(m == LV_IMAGE_COMPRESS_LZ4)
        LV_LOG_WARN("LZ4 decompress is not enabled");
    else
        LV_LOG_WARN("Unknown compression method: %u", (unsigned)m);
}

}  // namespace

// Registers the decoder with the toolkit; the four callbacks below are reached through it.
void lv_bin_decoder_init(void) {
    lv_image_decoder_t* d = lv_image_decoder_create();
    d->name = "BIN";
    lv_image_decoder_set_info_cb(d, lv_bin_decoder_info);
    lv_image_decoder_set_open_cb(d, lv_bin_decoder_open);
    lv_image_decoder_set_get_area_cb(d, lv_bin_decoder_get_area);
    lv_image_decoder_set_close_cb(d, lv_bin_decoder_close);
}

lv_result_t lv_bin_decoder_info(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc, lv_image_header_t* header) {
    if(dsc->src_type == LV_IMAGE_SRC_VARIABLE) {
        auto* img = (const lv_image_dsc_t*)dsc->src;
        // Turned down without a warning, since the descriptor is simply not in the form this
        // decoder handles.
        if(img->header.magic != LV_IMAGE_HEADER_MAGIC) return LV_RESULT_INVALID;
        // A descriptor without data counts as having 0 bytes, so an uncompressed one fails the
        // length check.
        if(!header_sound(img->header, img->data ? img->data_size : 0, "(variable)")) return LV_RESULT_INVALID;
        *header = img->header;
        return LV_RESULT_OK;
    }
    if(!is_file_for_us(dsc)) return LV_RESULT_INVALID;
    Source s;
    lv_result_t res = file_header(dsc, header, &s);
    // Info needs only the header, so the file does not stay open; open starts again from the path.
    lv_fs_close(&dsc->file);
    return res;
}

lv_result_t lv_bin_decoder_open(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc) {
    Source s{};
    // For a descriptor in memory the header from the info step is used as it stands, so info must
    // have filled it in. For a file it is replaced by a fresh read.
    lv_image_header_t h = dsc->header;
    if(dsc->src_type == LV_IMAGE_SRC_VARIABLE) {
        auto* img = (const lv_image_dsc_t*)dsc->src;
        // The data of a descriptor holds no header, so the palette or rows start at offset 0.
        s = Source{nullptr, img, 0, img->data_size};
    } else {
        if(file_header(dsc, &h, &s) != LV_RESULT_OK) {
            // The header step can fail before or after the file was opened; drv tells whether
            // there is something to close.
            if(dsc->file.drv) lv_fs_close(&dsc->file);
            return LV_RESULT_INVALID;
        }
    }
    lv_result_t result = LV_RESULT_INVALID;
    if(h.flags & LV_IMAGE_FLAGS_COMPRESSED) {
        refuse_compressed(s);
    } else {
        lv_color_format_t cf = (lv_color_format_t)h.cf;
        // The palette form is kept only if the caller asks for it and the format has one.
        // Otherwise alpha-only formats become A8 and the rest ARGB8888.
        bool keep_indexed = dsc->args.use_indexed && lv_color_format_is_indexed(cf);
        lv_color_format_t out_cf = keep_indexed                        ? cf
                                   : lv_color_format_is_alpha_only(cf) ? LV_COLOR_FORMAT_A8
                                                                       : LV_COLOR_FORMAT_ARGB8888;
        lv_draw_buf_t* out = lv_draw_buf_create(h.w, h.h, out_cf, 0);
        if(keep_indexed ? copy_indexed(s, h, out) : decode_rows(s, h, out)) {
            if(dsc->src_type == LV_IMAGE_SRC_FILE) out->header.flags |= LV_IMAGE_FLAGS_MODIFIABLE;
            // From here the buffer belongs to the descriptor, and lv_bin_decoder_close deals with
            // it.
            dsc->decoded = out;
            dsc->header = h;
            result = LV_RESULT_OK;
        } else {
            LV_LOG_WARN("Image data could not be read");
            // The buffer was not handed to the descriptor yet, so it has to be released here.
            lv_draw_buf_destroy(out);
        }
    }
    // The pixels are all in memory or have been given up by now, so the file is not needed any
    // longer.
    if(dsc->file.drv) lv_fs_close(&dsc->file);
    return result;
}

lv_result_t lv_bin_decoder_get_area(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc, const lv_area_t* full_area,
                                    lv_area_t* decoded_area) {
    // The whole image is decoded at open: the first call (y1 at
    // LV_COORD_MIN) gets all of it, the next one nothing more.
    if(!dsc->decoded || decoded_area->y1 != LV_COORD_MIN) return LV_RESULT_INVALID;
    *decoded_area = *full_area;
    // The copied area replaces the LV_COORD_MIN start mark, so a caller passing the same area
    // again gets LV_RESULT_INVALID and can end its loop.
    return LV_RESULT_OK;
}

void lv_bin_decoder_close(lv_image_decoder_t*, lv_image_decoder_dsc_t* dsc) {
    if(dsc->file.drv) lv_fs_close(&dsc->file);
    // A cached buffer outlives this descriptor and is left alone; otherwise the descriptor is its
    // owner.
    if(!dsc->cached) lv_draw_buf_destroy((lv_draw_buf_t*)dsc->decoded);
    // With the pointer cleared, lv_bin_decoder_get_area refuses further calls on this descriptor.
    dsc->decoded = nullptr;
}
