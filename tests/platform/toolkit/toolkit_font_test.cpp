// The binary font loader against lv_font_conv: fonts it writes at each bpp,
// compressed or not, with kerning and several ranges, load and give every
// glyph the box and coverage the tool's own dump images show.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include "golden_image.h"
#include "host_fs_driver.h"
#include "lvgl.h"
#include "outside_command.h"

namespace {

// What the toolkit logged since the last clear. It explains a font that failed to load, and
// BrokenFilesAreRefused requires it to be filled.
std::vector<std::string> g_log;
void log_cb(lv_log_level_t, const char* line) {
    g_log.push_back(line);
}

// In direct mode the toolkit has already drawn into the test's own buffer, so there is nothing to
// copy. The ready call is still needed, as the toolkit treats the flush as running until it comes.
void flush_cb(lv_display_t* disp, const lv_area_t*, uint8_t*) {
    lv_display_flush_ready(disp);
}

const std::string kConverter = std::string(YORA_NODE_MODULES) + "/.bin/lv_font_conv";
const char* kMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";  // has kerning the converter reads

// Each test gets a fresh toolkit and its own temporary folder. `dir` also records how far SetUp
// got: gtest calls TearDown after a skip too, and an empty `dir` means there is neither a toolkit
// to shut down nor a folder to delete.
class BinFont : public ::testing::Test {
protected:
    void SetUp() override {
        if(access(kConverter.c_str(), X_OK) != 0)
            GTEST_SKIP() << "lv_font_conv is not installed in " << YORA_NODE_MODULES << " (run scripts/setup)";
        if(access(kSans, R_OK) != 0 || access(kMono, R_OK) != 0 || access(kSerif, R_OK) != 0)
            GTEST_SKIP() << "the DejaVu fonts are not installed (scripts/setup installs fonts-dejavu-core)";
        char tmpl[] = "/tmp/toolkit_font_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        lv_init();
        lv_log_register_print_cb(log_cb);
        // Cleared after the init so that start-up messages are not taken for those of a font.
        g_log.clear();
        host_fs_driver_register();
    }
    void TearDown() override {
        if(dir.empty()) return;
        lv_deinit();
        (void)system(("rm -rf " + dir).c_str());
    }
    // The font as a .font file and as a dump folder; the path of the font.
    std::string convert(const std::string& name, const std::string& args) {
        // Both runs get the same arguments, so the dump describes exactly the glyphs in the font.
        // The dump folder is the font's path without ".font", which is how the tests find it
        // again.
        std::string font = dir + "/" + name + ".font";
        outside_command_ok(kConverter + " " + args + " --format bin -o " + font);
        outside_command_ok(kConverter + " " + args + " --format dump -o " + dir + "/" + name);
        return font;
    }
    std::string dir;
};

// One glyph as the dump describes it, in pixels. x and y are compared with the font's ofs_x and
// ofs_y, so y is the bottom of the box relative to the base line. kerning is keyed by the letter
// to the right.
struct DumpGlyph {
    uint32_t code;
    int x, y, w, h;
    double advance;
    std::map<uint32_t, double> kerning;
};

// Reads records separated by white space, each led by its kind: A for the ascent, G for a glyph, K
// for a kerning pair. Returns the ascent, or 0 if there was no A record.
int read_dump(const std::string& folder, std::vector<DumpGlyph>* glyphs) {
    std::string text = outside_command_stdout("python3 " YORA_FONT_DUMP_INFO " " + folder);
    std::istringstream in(text);
    std::string kind;
    int ascent = 0;
    while(in >> kind) {
        if(kind == "A") {
            in >> ascent;
        } else if(kind == "G") {
            DumpGlyph g;
            in >> g.code >> g.x >> g.y >> g.w >> g.h >> g.advance;
            glyphs->push_back(g);
        } else if(kind == "K") {
            uint32_t left, right;
            double v;
            in >> left >> right >> v;
            // A pair is attached only to glyphs already read, so the G record of the left letter
            // has to come before it.
            for(DumpGlyph& g : *glyphs)
                if(g.code == left) g.kerning[right] = v;
        }
    }
    return ascent;
}

// Every glyph of the dump: the same box, and coverage equal to the dump's
// ink (255 - grey); the dump's image has the glyph's top at
// typoAscent + 1 - (y + height).
void expect_glyphs_match_dump(const lv_font_t* font, const std::string& folder, int bpp) {
    std::vector<DumpGlyph> glyphs;
    int ascent = read_dump(folder, &glyphs);
    ASSERT_FALSE(glyphs.empty());
    // Room for a box of 255 x 255 at one byte a pixel, reused for every glyph.
    std::vector<uint8_t> buffer(255 * 255);
    lv_draw_buf_t draw_buf{};
    draw_buf.data = buffer.data();
    draw_buf.data_size = (uint32_t)buffer.size();
    int checked = 0;
    for(const DumpGlyph& d : glyphs) {
        SCOPED_TRACE("glyph " + std::to_string(d.code) + " at " + std::to_string(bpp) + " bpp");
        lv_font_glyph_dsc_t g{};
        ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, d.code, 0));
        EXPECT_EQ(g.box_w, d.w);
        EXPECT_EQ(g.box_h, d.h);
        EXPECT_EQ(g.ofs_x, d.x);
        EXPECT_EQ(g.ofs_y, d.y);
        // The width is in whole pixels, which allows half a pixel of rounding; the sixteenth is
        // for the fraction steps in which the font stores advances.
        EXPECT_NEAR(g.adv_w, d.advance, 0.5 + 1.0 / 16);
        // A glyph without a box, such as the space, has no pixels to compare and does not count as
        // checked.
        if(d.w == 0 || d.h == 0) continue;
        char png[512];
        // Images are named by the letter's code in hexadecimal: "A", 65, is 41.png.
        snprintf(png, sizeof(png), "%s/%x.png", folder.c_str(), d.code);
        int iw, ih, ic;
        uint8_t* img = stbi_load(png, &iw, &ih, &ic, 1);
        ASSERT_NE(img, nullptr) << png;
        auto* bmp = (const uint8_t*)font->get_glyph_bitmap(&g, &draw_buf);
        ASSERT_NE(bmp, nullptr);
        // With an ascent of 8, a glyph 8 high that reaches 2 below the base line (y = -2) starts
        // at row 8 + 1 - 6 = 3.
        int top = ascent + 1 - (d.y + d.h);
        // The dump marks the advance with a light column through the whole
        // image; a column inked outside the glyph's rows is that mark.
        std::vector<bool> mark(iw, false);
        // Only rows above and below the glyph are searched, since ink inside them could be the
        // glyph's own. A marked column is left out of the comparison in every row.
        for(int c = 0; c < iw; c++)
            for(int r = 0; r < ih; r++)
                if((r < top || r >= top + d.h) && img[r * iw + c] != 255) mark[c] = true;
        int wrong = 0;
        for(int r = 0; r < d.h; r++)
            for(int c = 0; c < d.w; c++) {
                if(c < iw && mark[c]) continue;
                int dy = top + r;
                // Parts of the box that lie outside the image count as no ink, so the font has to
                // be blank there. Grey is inverted because the dump draws dark on white.
                int ink = (dy >= 0 && dy < ih && c < iw) ? 255 - img[dy * iw + c] : 0;
                // The bitmap has one byte a pixel and rows exactly as wide as the box.
                if(ink != bmp[r * d.w + c]) wrong++;
            }
        EXPECT_EQ(wrong, 0) << "pixels differing from " << png;
        stbi_image_free(img);
        checked++;
    }
    // Keeps the test from passing when hardly any glyph had an image to compare.
    EXPECT_GT(checked, 10);
}

TEST_F(BinFont, EveryBppCompressedOrNotMatchesTheConvertersDump) {
    struct Case {
        int bpp;
        const char* compress;
    } cases[] = {{1, "--no-compress"}, {2, "--no-compress"}, {4, "--no-compress"}, {8, "--no-compress"},
                 {1, ""},              {2, ""},              {4, ""},              {8, ""},
                 {4, "--no-prefilter"}};
    for(const Case& c : cases) {
        // Skipping 5 characters drops "--no-", so the three cases at 4 bits become mono4_compress,
        // mono4_rle and mono4_prefilter and do not overwrite one another. "_compress" therefore
        // names the case without compression.
        std::string name = "mono" + std::to_string(c.bpp) + (c.compress[0] ? std::string("_") + (c.compress + 5) : "_rle");
        SCOPED_TRACE(name);
        std::string font_path = convert(name, std::string("--font ") + kMono + " -r 0x20-0x7E --size 11 --bpp " +
                                                  std::to_string(c.bpp) + " " + c.compress);
        lv_font_t* font = lv_binfont_create(font_path.c_str());
        // The last line logged is normally the loader's reason for refusing the font.
        ASSERT_NE(font, nullptr) << (g_log.empty() ? "" : g_log.back());
        expect_glyphs_match_dump(font, dir + "/" + name, c.bpp);
        lv_binfont_destroy(font);
    }
}

TEST_F(BinFont, KerningClassesPairsAndSeveralRanges) {
    // The first round forces the class-based kerning format and the second leaves the choice to
    // the converter. The glyph checks and kerning checks are the same for both.
    for(const char* kern_format : {"--force-fast-kern-format", ""}) {
        SCOPED_TRACE(kern_format);
        std::string name = kern_format[0] ? "sans_classes" : "sans_pairs";
        std::string font_path = convert(name, std::string("--font ") + kSerif +
                                                  " -r 0x41-0x5A -r 0x61-0x7A --symbols .,1 --size 24 --bpp 4 " +
                                                  kern_format);
        lv_font_t* font = lv_binfont_create(font_path.c_str());
        ASSERT_NE(font, nullptr) << (g_log.empty() ? "" : g_log.back());
        expect_glyphs_match_dump(font, dir + "/" + name, 4);
        std::vector<DumpGlyph> glyphs;
        // expect_glyphs_match_dump keeps its list to itself, so the dump is read again for the
        // kerning.
        read_dump(dir + "/" + name, &glyphs);
        int kerned = 0;
        for(const DumpGlyph& d : glyphs) {
            for(auto [right, value] : d.kerning) {
                // Kerning below one pixel can vanish when widths are rounded, so it proves nothing
                // here.
                if(value > -1.0 && value < 1.0) continue;
                // A next letter of 0 asks for the width without kerning.
                int alone = lv_font_get_glyph_width(font, d.code, 0);
                int paired = lv_font_get_glyph_width(font, d.code, right);
                // Both widths may be rounded, each by up to half a pixel. An advance of 17.4 with
                // kerning of -1.8 gives 17 alone and 16 paired, a difference of -1 that is 0.8
                // from the true value.
                EXPECT_NEAR(paired - alone, value, 1.0) << d.code << " before " << right;
                kerned++;
            }
        }
        // Without this the loop could pass by finding no pair to test.
        EXPECT_GT(kerned, 0) << "the font has kerning pairs of a pixel or more";
        lv_font_glyph_dsc_t g;
        // "0" is the neighbour of "1", which is in the font, so this also catches a range that
        // reaches one letter too far.
        EXPECT_FALSE(lv_font_get_glyph_dsc(font, &g, '0', 0)) << "a letter outside every range is not in the font";
        EXPECT_TRUE(lv_font_get_glyph_dsc(font, &g, '1', 0)) << "a letter of --symbols is";
        lv_binfont_destroy(font);
    }
}

// Draws one label for each bit depth into a single L8 frame and compares it with a golden image.
// The labels are 12 pixels apart, at y 0, 12, 24 and 36, which fits the height of 48.
TEST_F(BinFont, TextRendersAtEachBpp) {
    std::vector<uint8_t> frame(64 * 48, 0);
    lv_display_t* disp = lv_display_create(64, 48);
    lv_display_set_color_format(disp, LV_COLOR_FORMAT_L8);
    // One byte a pixel makes rows of 64 bytes, the stride passed to expect_golden. Direct mode
    // needs a buffer for the whole screen and draws each label at its final place.
    lv_display_set_buffers(disp, frame.data(), nullptr, (uint32_t)frame.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(disp, flush_cb);
    // The labels use the fonts until they are deleted, so the fonts are collected here and
    // destroyed at the end.
    std::vector<lv_font_t*> fonts;
    int y = 0;
    for(int bpp : {1, 2, 4, 8}) {
        std::string name = "text" + std::to_string(bpp);
        lv_font_t* font = lv_binfont_create(
            convert(name, std::string("--font ") + kSans + " -r 0x20-0x7E --size 10 --bpp " + std::to_string(bpp))
                .c_str());
        ASSERT_NE(font, nullptr);
        fonts.push_back(font);
        lv_obj_t* label = lv_label_create(lv_screen_active());
        lv_obj_set_style_text_font(label, font, 0);
        lv_obj_set_style_text_color(label, lv_color_white(), 0);
        lv_label_set_text(label, "AVa Wy.");
        lv_obj_set_pos(label, 1, y);
        y += 12;
    }
    // Draws at once, without waiting for the refresh timer, so the frame is complete when it is
    // compared.
    lv_refr_now(disp);
    expect_golden("binfont_text_l8", frame.data(), 64, 48, 64, LV_COLOR_FORMAT_L8);
    // The labels go first, because they still point to the fonts destroyed on the next line.
    lv_obj_clean(lv_screen_active());
    for(lv_font_t* f : fonts) lv_binfont_destroy(f);
}

// Files that must be refused, not crash: each cut or field change of a
// good font.
TEST_F(BinFont, BrokenFilesAreRefused) {
    std::string good_path = convert("good", std::string("--font ") + kSans + " -r 0x41-0x5A --size 10 --bpp 2");
    FILE* f = fopen(good_path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Read into 64 KiB and then trimmed to the bytes that arrived, so `good` has the exact size of
    // the file.
    std::vector<uint8_t> good(1 << 16);
    good.resize(fread(good.data(), 1, good.size(), f));
    fclose(f);
    // Finds a table by its four-letter tag. Each table starts with a 4-byte length, low byte
    // first, and then the tag; the length covers these 8 bytes too, so adding it leads to the next
    // table. The result is the offset of the length, which is why the patches below add 8 to reach
    // the table's contents.
    auto table = [&](const char* tag) {
        for(size_t pos = 0; pos + 8 <= good.size();) {
            // The top byte is cast first because shifting it as an int could run into the sign
            // bit.
            uint32_t len = good[pos] | (good[pos + 1] << 8) | (good[pos + 2] << 16) | ((uint32_t)good[pos + 3] << 24);
            if(!memcmp(&good[pos + 4], tag, 4)) return pos;
            pos += len;
        }
        return (size_t)0;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Works on a copy, so each case differs from the good font in one place only. The bytes have
    // to fit inside the file, since the index is not checked.
    auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> b = good;
        size_t i = at;
        for(uint8_t v : bytes) b[i++] = v;
        return b;
    };
    cases.push_back({"empty", {}});
    cases.push_back({"cut in the middle", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)});
    // The first four bytes are the length of the first table, here 2^31 - 1.
    cases.push_back({"first table larger than the file", patched(0, {0xFF, 0xFF, 0xFF, 0x7F})});
    cases.push_back({"cmap count of 2^32 - 1", patched(table("cmap") + 8, {0xFF, 0xFF, 0xFF, 0xFF})});
    // Low byte first, this is a count of 65535.
    cases.push_back({"loca count past its table", patched(table("loca") + 8, {0xFF, 0xFF, 0x00, 0x00})});
    cases.push_back({"bits per pixel 5", patched(table("head") + 8 + 29, {5})});
    cases.push_back({"16-bit boxes", patched(table("head") + 8 + 31, {16})});
    cases.push_back({"no line height (ascent and descent 0)", patched(table("head") + 8 + 8, {0, 0, 0, 0})});
    // Two 16-bit numbers, low byte first: an ascent of 1 and a descent of 5.
    cases.push_back({"a descent above the ascent", patched(table("head") + 8 + 8, {1, 0, 5, 0})});
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/broken.font";
        FILE* out = fopen(path.c_str(), "wb");
        // The empty case has nothing to write and leaves a file of zero bytes.
        if(!c.bytes.empty()) fwrite(c.bytes.data(), 1, c.bytes.size(), out);
        fclose(out);
        // Cleared for each case, so that the message required below comes from this load and not
        // from an earlier one.
        g_log.clear();
        EXPECT_EQ(lv_binfont_create(path.c_str()), nullptr);
        EXPECT_FALSE(g_log.empty()) << "a refusal says why";
    }
    // For a file that does not exist only the null result is required, not a message.
    EXPECT_EQ(lv_binfont_create((dir + "/absent.font").c_str()), nullptr);
}

}  // namespace
