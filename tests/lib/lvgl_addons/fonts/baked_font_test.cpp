// The compiled-in fonts against lv_font_conv: every glyph of each baked font
// has the box, advance and coverage of the same font converted to the
// toolkit's binary format and read by the toolkit's own loader, and the
// committed tables are what the generator makes today.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baked_font.h"
#include "host_fs_driver.h"
#include "lvgl.h"
#include "outside_command.h"

namespace {

// Serves only to check that the converter is installed; the tests themselves start kGenerator.
const std::string kConverter = std::string(YORA_NODE_MODULES) + "/.bin/lv_font_conv";
const std::string kGenerator = std::string(YORA_SOURCE_DIR) + "/tools/fontgen/fontgen.py";
const std::string kTables = std::string(YORA_SOURCE_DIR) + "/lib/lvgl_addons/fonts";

// The name does three jobs: trace label, font argument to the generator, and stem of the committed
// .cpp file. It has to match the generator's spelling as well as the symbol beside it.
struct Baked {
    const char* name;
    const lv_font_t* font;
};
const Baked kBaked[] = {
    {"lv_font_mivex_regular_5", &lv_font_mivex_regular_5},
    {"lv_font_mivex_regular_9", &lv_font_mivex_regular_9},
    {"lv_font_mivex_regular_7", &lv_font_mivex_regular_7},
};

// Binary mode keeps the bytes as they are on disk, so the comparison is exact. A file that cannot
// be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test a fresh temporary directory and a started toolkit, or skips the test when the
// converter or the DejaVu font is not installed.
class BakedFont : public ::testing::Test {
protected:
    void SetUp() override {
        if(access(kConverter.c_str(), X_OK) != 0)
            GTEST_SKIP() << "lv_font_conv is not installed in " << YORA_NODE_MODULES << " (run scripts/setup)";
        if(access("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", R_OK) != 0)
            GTEST_SKIP() << "DejaVu Sans is not installed (scripts/setup installs fonts-dejavu-core)";
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/baked_font_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // Set only once the directory exists; TearDown takes a non-empty dir as the sign that
        // there is something to undo.
        dir = tmpl;
        lv_init();
        // Has to follow lv_init, which sets up the toolkit's list of file drivers. The loader
        // later opens the generated fonts through this driver.
        host_fs_driver_register();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp skipped, and then neither the directory nor
        // the toolkit was set up.
        if(dir.empty()) return;
        lv_deinit();
        (void)system(("rm -rf " + dir).c_str());
    }
    std::string dir;
};

TEST_F(BakedFont, EveryGlyphMatchesTheConvertersBinaryFont) {
    // Each side draws into its own buffer, so the second bitmap cannot overwrite the first before
    // they are compared. 255 * 255 bytes hold a box of that size at one byte a pixel.
    std::vector<uint8_t> baked_buf(255 * 255), loaded_buf(255 * 255);
    lv_draw_buf_t baked_draw{}, loaded_draw{};
    baked_draw.data = baked_buf.data();
    baked_draw.data_size = (uint32_t)baked_buf.size();
    loaded_draw.data = loaded_buf.data();
    loaded_draw.data_size = (uint32_t)loaded_buf.size();
    for(const Baked& b : kBaked) {
        SCOPED_TRACE(b.name);
        std::string path = dir + "/" + b.name + ".font";
        // The generator writes the binary form of this one font into the test's directory, where
        // the toolkit's loader picks it up.
        ASSERT_TRUE(outside_command_ok("python3 " + kGenerator + " --bin " + b.name + " " + path));
        lv_font_t* loaded = lv_binfont_create(path.c_str());
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(b.font->line_height, loaded->line_height);
        EXPECT_EQ(b.font->base_line, loaded->base_line);
        int inked = 0;
        std::vector<uint32_t> codes;
        for(uint32_t code = 0x20; code <= 0x7E; code++) codes.push_back(code);
        codes.push_back(0x25B6);  // the cursor of menus and dialogs
        for(uint32_t code : codes) {
            SCOPED_TRACE("glyph " + std::to_string(code));
            lv_font_glyph_dsc_t g{}, l{};
            // Both lookups name the same following letter, so any kerning enters both advances
            // alike.
            ASSERT_TRUE(lv_font_get_glyph_dsc(b.font, &g, code, 'a'));
            ASSERT_TRUE(lv_font_get_glyph_dsc(loaded, &l, code, 'a'));
            EXPECT_EQ(g.adv_w, l.adv_w);
            EXPECT_EQ(g.box_w, l.box_w);
            EXPECT_EQ(g.box_h, l.box_h);
            EXPECT_EQ(g.ofs_x, l.ofs_x);
            EXPECT_EQ(g.ofs_y, l.ofs_y);
            // A glyph with an empty box, such as the space, has no pixels to compare; its metrics
            // were checked above.
            if(!g.box_w || !g.box_h) continue;
            auto* gb = (const uint8_t*)g.resolved_font->get_glyph_bitmap(&g, &baked_draw);
            auto* lb = (const uint8_t*)l.resolved_font->get_glyph_bitmap(&l, &loaded_draw);
            ASSERT_NE(gb, nullptr);
            ASSERT_NE(lb, nullptr);
            EXPECT_EQ(std::vector<uint8_t>(gb, gb + g.box_w * g.box_h), std::vector<uint8_t>(lb, lb + l.box_w * l.box_h));
            inked++;
        }
        // 95 ASCII codes and the cursor make 96 glyphs. Requiring more than 90 with pixels keeps
        // the skip above from letting a font of empty boxes pass.
        EXPECT_GT(inked, 90);
        // Letters outside the table are not found, so the renderer draws its placeholder.
        lv_font_glyph_dsc_t none{};
        // Asks the font's own callback, since lv_font_get_glyph_dsc would supply the placeholder
        // itself. 0x7F and 0x1F lie just outside the range on either side.
        EXPECT_FALSE(b.font->get_glyph_dsc(b.font, &none, 0x7F, 0));
        EXPECT_FALSE(b.font->get_glyph_dsc(b.font, &none, 0x1F, 0));
        lv_binfont_destroy(loaded);
    }
}

// Generates the sources anew in the temporary directory and compares them byte for byte with the
// committed ones, so a hand edit to a table fails here as well.
TEST_F(BakedFont, CommittedTablesAreWhatTheGeneratorMakes) {
    ASSERT_TRUE(outside_command_ok("python3 " + kGenerator + " --out " + dir));
    for(const Baked& b : kBaked) {
        std::string name = std::string(b.name) + ".cpp";
        EXPECT_EQ(read_file(dir + "/" + name), read_file(kTables + "/" + name))
            << name << " is stale: run tools/fontgen/fontgen.py --out lib/lvgl_addons/fonts";
    }
}

}  // namespace
