// The font registry's file path on arbitrary font files, on a thread of the
// simulated device: every input is a new card file loaded through the
// registry and the toolkit's storage driver. It gives the default font or
// a font whose every glyph of the first 0x250 letters has a box and a bitmap
// inside the draw buffer; no check stops the system, no file stays open, and
// at most 7 unused fonts stay cached however many inputs come.
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "baked_font.h"
#include "font_registry.h"
#include "font_registry_i.h"
#include "fuzz_device_run.h"
#include "fuzz_scratch_file.h"
#include "host_dir_storage.h"
#include "lv_storage_fs_driver.h"
#include "lvgl.h"

namespace {

FontRegistry* g_registry = nullptr;
unsigned g_input = 0;

void exercise(const lv_font_t* font) {
    static uint8_t pixels[255 * 255];
    lv_draw_buf_t draw{};
    draw.data = pixels;
    draw.data_size = sizeof(pixels);
    for(uint32_t letter = 0; letter < 0x250; letter++) {
        lv_font_glyph_dsc_t g{};
        if(!lv_font_get_glyph_dsc(font, &g, letter, letter + 1)) continue;
        if(g.box_w > 255 || g.box_h > 255) abort();
        if(g.box_w && g.box_h && g.resolved_font) (void)g.resolved_font->get_glyph_bitmap(&g, &draw);
    }
}

int one_input(const uint8_t* data, size_t size) {
    if(!g_registry) {
        lv_init();
        lv_storage_driver_init();
        g_registry = font_registry_alloc(fuzz_storage());
    }
    // A new path each time: the registry never rereads a path it holds.
    std::string name = "fonts/f" + std::to_string(g_input++) + ".font";
    const char* path = fuzz_put_file(name.c_str(), data, size);
    const lv_font_t* font = font_registry_load_font(g_registry, path);
    if(!font) abort();
    if(host_dir_storage_open_files(fuzz_storage()) != 0) abort();
    exercise(font);
    font_registry_unload_font(g_registry, font);
    size_t unused = 0;
    for(size_t i = 0; i < g_registry->loaded_fonts.count; i++)
        if(g_registry->loaded_fonts.entries[i].value.references == 0) unused++;
    if(unused >= kFontRegistryCacheLimit) abort();
    storage_common_remove(fuzz_storage(), path);  // a loaded font is held in memory
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return fuzz_run_on_device(argc, argv, one_input);
}
