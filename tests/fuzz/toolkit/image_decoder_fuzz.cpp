// The stored image decoder on arbitrary bytes, as a .image file on drive C
// or as a compiled-in descriptor over exactly those bytes: an image is
// refused with a log line, or its header is sound and it decodes and draws
// on both displays (expanded or kept indexed) without reading past its data.
#include <stdlib.h>
#include <string.h>

#include "fuzz_toolkit.h"

namespace {

constexpr const char* kPath = "C:/x.image";

// Aborts unless an accepted header can be decoded: at most 12800 pixels, neither side zero, and a
// stride that holds a whole row rounded up to bytes. Five pixels at 4 bits are 20 bits, so (20 +
// 7) / 8 asks for at least 3 bytes.
void check_sound(const lv_image_header_t& h) {
    lv_color_format_t cf = (lv_color_format_t)h.cf;
    if(!lv_color_format_is_decodable(cf) || h.w == 0 || h.h == 0) abort();
    if((uint32_t)h.w * h.h > 160 * 80) abort();
    if(h.stride < (h.w * lv_color_format_get_bpp(cf) + 7) / 8) abort();
}

// The expected format follows from the source format: an indexed image stays as it is only when
// that was asked for, an alpha-only one becomes A8, and the rest become ARGB8888.
void check_decoded(const lv_image_header_t& h, const lv_draw_buf_t* d, bool indexed) {
    if(!d || d->header.w != h.w || d->header.h != h.h) abort();
    lv_color_format_t cf = (lv_color_format_t)d->header.cf;
    bool want_indexed = indexed && lv_color_format_is_indexed((lv_color_format_t)h.cf);
    if(want_indexed ? cf != h.cf
                    : cf != (lv_color_format_is_alpha_only((lv_color_format_t)h.cf) ? LV_COLOR_FORMAT_A8
                                                                                     : LV_COLOR_FORMAT_ARGB8888))
        abort();
    // The palette takes 4 bytes an entry on top of the rows. The sum is 64-bit so that a large
    // stride cannot wrap it into a small need.
    uint64_t need = (uint64_t)d->header.stride * d->header.h + lv_color_format_palette_entries(cf) * 4;
    if(d->data_size < need) abort();
}

// Decodes and draws `src`; true when it was taken.
bool exercise(const void* src, bool indexed) {
    lv_image_header_t h{};
    bool known = lv_image_decoder_get_info(src, &h) == LV_RESULT_OK;
    if(known) check_sound(h);
    lv_obj_t* images[2];
    lv_display_t* displays[2] = {fuzz_toolkit_front(), fuzz_toolkit_back()};
    for(int i = 0; i < 2; i++) {
        images[i] = lv_image_create(lv_display_get_screen_active(displays[i]));
        lv_obj_set_style_image_recolor(images[i], lv_color_hex(0x80FF40), 0);
        lv_obj_set_style_image_recolor_opa(images[i], (lv_opa_t)(indexed ? 128 : 0), 0);
        lv_image_set_src(images[i], src);
        // The widget must keep the source exactly when the header was readable, so both ways of
        // asking have to agree.
        if((lv_image_get_src(images[i]) != nullptr) != known) abort();
    }
    lv_obj_set_style_bg_image_src(lv_display_get_screen_active(displays[1]), src, 0);
    lv_obj_set_style_bg_image_tiled(lv_display_get_screen_active(displays[1]), indexed, 0);
    lv_refr_now(nullptr);
    // The screen outlives this call but src may not, so the background lets go of it once the
    // refresh has drawn it.
    lv_obj_set_style_bg_image_src(lv_display_get_screen_active(displays[1]), nullptr, 0);
    for(lv_obj_t* o : images) lv_obj_delete(o);

    lv_image_decoder_args_t args{};
    args.use_indexed = indexed;
    lv_image_decoder_dsc_t dsc;
    bool opened = lv_image_decoder_open(&dsc, src, &args) == LV_RESULT_OK;
    if(opened) {
        if(!known) abort();
        check_decoded(h, dsc.decoded, indexed);
        static std::vector<uint8_t> target(160 * 80);
        lv_draw_buf_t buf;
        lv_draw_buf_init(&buf, 160, 80, LV_COLOR_FORMAT_L8, 160, target.data(), (uint32_t)target.size());
        lv_layer_t layer{};
        layer.draw_buf = &buf;
        layer.buf_area = {0, 0, 159, 79};
        layer._clip_area = layer.buf_area;
        layer.color_format = LV_COLOR_FORMAT_L8;
        lv_draw_image_dsc_t draw;
        lv_draw_image_dsc_init(&draw);
        // Starts off the top left corner so that the blit has to clip: a 5x3 image covers x -3 to
        // 1 and y -2 to 0, leaving two pixels of one row visible.
        lv_area_t at{-3, -2, -3 + h.w - 1, -2 + h.h - 1};
        lv_draw_sw_blit(&layer, &draw, dsc.decoded, &at);
        lv_image_decoder_close(&dsc);
    }
    return opened;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_toolkit_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0) return 0;
    const uint8_t choice = data[0];
    const bool as_descriptor = choice & 1, indexed = choice & 2;
    data++;
    size--;
    // Each input reuses the same path, so an entry cached for the last one could answer for these
    // bytes.
    lv_image_cache_drop(nullptr);
    fuzz_toolkit_take_log();
    if(as_descriptor) {
        if(size < LV_IMAGE_HEADER_SIZE) return 0;
        lv_image_dsc_t dsc{};
        memcpy(&dsc.header, data, LV_IMAGE_HEADER_SIZE);
        // The magic is set here, so the input's bytes need not hit on it to get further.
        dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
        size_t n = size - LV_IMAGE_HEADER_SIZE;
        auto* copy = (uint8_t*)malloc(n ? n : 1);  // exactly the bytes there are
        if(n) memcpy(copy, data + LV_IMAGE_HEADER_SIZE, n);
        dsc.data = copy;
        dsc.data_size = (uint32_t)n;
        exercise(&dsc, indexed);
        // The cache is emptied while the pixels still exist, before free takes them from under any
        // entry.
        lv_image_cache_drop(nullptr);
        free(copy);
        return 0;
    }
    fuzz_toolkit_set_file(data, size);
    bool taken = exercise(kPath, indexed);
    if(!taken && fuzz_toolkit_take_log().empty()) abort();  // a refusal always says why
    if(!fuzz_toolkit_files_closed()) abort();
    return 0;
}
