// The binary font loader on arbitrary bytes as a .font file on drive C:
// the file is refused with a log line, or every glyph it answers for has a
// bitmap that fits its box, and text in the font measures and draws in
// every long mode of the label without a crash or a fatal check.
#include <stdlib.h>
#include <string.h>

#include "fuzz_toolkit.h"

namespace {

constexpr const char* kPath = "C:/x.font";

void check_glyphs(const lv_font_t* font) {
    std::vector<uint8_t> bitmap;
    auto probe = [&](uint32_t letter) {
        lv_font_glyph_dsc_t g;
        if(!lv_font_get_glyph_dsc(font, &g, letter, letter + 1)) return;
        uint32_t n = (uint32_t)g.box_w * g.box_h;
        if(n == 0) return;
        bitmap.assign(n, 0);  // exactly the box: a bitmap written past it shows
        lv_draw_buf_t buf{};
        buf.data = bitmap.data();
        buf.data_size = n;
        buf.header.w = g.box_w;
        buf.header.h = g.box_h;
        buf.header.stride = g.box_w;
        buf.header.cf = LV_COLOR_FORMAT_A8;
        const void* out = g.resolved_font->get_glyph_bitmap(&g, &buf);
        if(out && out != bitmap.data()) abort();
    };
    for(uint32_t c = 0; c < 0x300; c++) probe(c);
    for(uint32_t c : {0x20ACu, 0x25B6u, 0xFFFFu, 0x10000u, 0x1F600u, 0xFFFFFFFFu}) probe(c);
}

void draw_text(const lv_font_t* font) {
    static const char* kTexts[] = {"Installing update 42%", "A\xC3\xA9\xE2\x82\xAC\xE2\x96\xB6 x\ny", ""};
    lv_obj_t* scr = lv_display_get_screen_active(fuzz_toolkit_front());
    std::vector<lv_obj_t*> labels;
    const lv_label_long_mode_t modes[] = {LV_LABEL_LONG_WRAP, LV_LABEL_LONG_DOT, LV_LABEL_LONG_CLIP,
                                          LV_LABEL_LONG_SCROLL, LV_LABEL_LONG_SCROLL_CIRCULAR};
    for(const char* text : kTexts) {
        for(lv_label_long_mode_t mode : modes) {
            lv_obj_t* l = lv_label_create(scr);
            lv_obj_set_style_text_font(l, font, 0);
            lv_obj_set_style_text_color(l, lv_color_white(), 0);
            lv_label_set_long_mode(l, mode);
            lv_label_set_text(l, text);
            lv_obj_set_size(l, 30, mode == LV_LABEL_LONG_WRAP ? LV_SIZE_CONTENT : 8);
            labels.push_back(l);
        }
    }
    (void)lv_font_get_line_height(font);
    lv_refr_now(nullptr);
    for(lv_obj_t* l : labels) lv_obj_delete(l);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_toolkit_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_toolkit_take_log();
    fuzz_toolkit_set_file(data, size);
    lv_font_t* font = lv_binfont_create(kPath);
    if(!fuzz_toolkit_files_closed()) abort();
    if(!font) {
        if(fuzz_toolkit_take_log().empty()) abort();  // a refusal always says why
        return 0;
    }
    check_glyphs(font);
    draw_text(font);
    lv_binfont_destroy(font);
    return 0;
}
