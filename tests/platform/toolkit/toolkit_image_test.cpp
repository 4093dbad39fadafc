// The stored image decoder: every colour format from files our writer
// made, against hand-computed pixels, and every header it must refuse.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden_image.h"
#include "host_fs_driver.h"
#include "image_writer.h"
#include "lvgl.h"

namespace {

// Log lines copied in by log_cb. The tests share this list, so SetUp empties it, and a test that
// looks for one reason or for silence empties it again just before the step it checks.
std::vector<std::string> g_log;
void log_cb(lv_log_level_t, const char* line) {
    g_log.push_back(line);
}
// Matches part of a line, so a case names only the telling words of a message and not what
// surrounds them.
bool log_has(const std::string& text) {
    for(const std::string& l : g_log)
        if(l.find(text) != std::string::npos) return true;
    return false;
}

// The display renders straight into the test's own frame, so there is nothing to copy here. The
// ready call is still needed, because LVGL treats the buffer as in use until it gets it.
void flush_cb(lv_display_t* disp, const lv_area_t*, uint8_t*) {
    lv_display_flush_ready(disp);
}

class ImageDecoder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/toolkit_image_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        lv_init();
        lv_log_register_print_cb(log_cb);
        // Emptied last, so that lines from an earlier test or from lv_init do not count against
        // this one.
        g_log.clear();
        host_fs_driver_register();
        disp = lv_display_create(kW, kH);
        // Sized before the display gets its address: LVGL keeps the raw pointer, so the vector
        // must not be resized afterwards. Three bytes a pixel make 40 * 24 * 3 = 2880 bytes, and
        // in direct mode each pixel lands at its own screen position, which is what lets pixel()
        // index the frame.
        frame.assign(kW * kH * 3, 0);
        lv_display_set_buffers(disp, frame.data(), nullptr, (uint32_t)frame.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_display_set_flush_cb(disp, flush_cb);
    }
    void TearDown() override {
        lv_deinit();
        std::string cmd = "rm -rf " + dir;
        (void)system(cmd.c_str());
    }
    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // After a failed write the path is still returned and the test goes on with it.
    std::string write(const std::string& name, const TestImage& img) {
        std::string path = dir + "/" + name;
        EXPECT_TRUE(test_image_write(path, img));
        return path;
    }
    // The frame holds blue, green, red in that order; the result is 0xRRGGBB. For example pixel(5,
    // 1) starts at byte (1 * 40 + 5) * 3 = 135. The coordinates are not checked and must lie
    // inside kW x kH.
    uint32_t pixel(int x, int y) {
        const uint8_t* p = &frame[(size_t)(y * kW + x) * 3];
        return (p[2] << 16) | (p[1] << 8) | p[0];
    }

    static constexpr int kW = 40;
    static constexpr int kH = 24;
    std::string dir;
    lv_display_t* disp = nullptr;
    std::vector<uint8_t> frame;
};

struct FormatCase {
    const char* name;
    lv_color_format_t cf;
    std::vector<uint8_t> palette;
    std::vector<uint8_t> rows;  // one row of four pixels
    uint32_t expect[4];         // over black; alpha-only formats are drawn white
};

// Splits each 0xAARRGGBB value into the file's order of blue, green, red, alpha. {1, 0xFFFF0000}
// puts 00 00 FF FF into bytes 4 to 7. Entries not listed stay opaque black, and every listed index
// must be below `entries`.
std::vector<uint8_t> palette_of(std::initializer_list<std::pair<int, uint32_t>> set, int entries) {
    std::vector<uint8_t> p((size_t)entries * 4, 0);
    for(int i = 0; i < entries; i++) p[(size_t)i * 4 + 3] = 0xFF;  // opaque black
    for(auto [index, argb] : set) {
        p[(size_t)index * 4 + 0] = (uint8_t)argb;
        p[(size_t)index * 4 + 1] = (uint8_t)(argb >> 8);
        p[(size_t)index * 4 + 2] = (uint8_t)(argb >> 16);
        p[(size_t)index * 4 + 3] = (uint8_t)(argb >> 24);
    }
    return p;
}

// Below eight bits the leftmost pixel sits in the highest bits. I1 0xB0 starts 1011, so the
// indices are 1, 0, 1, 1; I2 0x1B is 00 01 10 11, so 0, 1, 2, 3. Narrow alpha is widened to eight
// bits: A2 0xE4 is 3, 2, 1, 0 times 0x55, and A4 0xF8 0x10 is 15, 8, 1, 0 times 0x11.
const std::vector<FormatCase>& format_cases() {
    // RGB565 words are stored low byte first, so 00 F8 is 0xF800, pure red. ARGB8565 puts an alpha
    // byte after each word, while RGB565A8 has all four words first and then the four alpha bytes.
    // Red at alpha 0x80 over black comes out as 0x800000. XRGB8888 gives its fourth byte different
    // values to show that it has no effect. The list is static, so the returned reference stays
    // valid.
    static const std::vector<FormatCase> cases = {
        {"I1", LV_COLOR_FORMAT_I1, palette_of({{1, 0xFFFF0000}}, 2), {0xB0}, {0xFF0000, 0, 0xFF0000, 0xFF0000}},
        {"I2", LV_COLOR_FORMAT_I2, palette_of({{1, 0xFFFF0000}, {2, 0xFF00FF00}, {3, 0xFF0000FF}}, 4), {0x1B},
         {0, 0xFF0000, 0x00FF00, 0x0000FF}},
        {"I4", LV_COLOR_FORMAT_I4, palette_of({{1, 0xFFFF0000}, {15, 0xFFFFFFFF}}, 16), {0xF1, 0x0F},
         {0xFFFFFF, 0xFF0000, 0, 0xFFFFFF}},
        {"I8", LV_COLOR_FORMAT_I8, palette_of({{200, 0xFF302010}, {7, 0x80FF0000}}, 256), {200, 200, 0, 7},
         {0x302010, 0x302010, 0, 0x800000}},
        {"A1", LV_COLOR_FORMAT_A1, {}, {0xA0}, {0xFFFFFF, 0, 0xFFFFFF, 0}},
        {"A2", LV_COLOR_FORMAT_A2, {}, {0xE4}, {0xFFFFFF, 0xAAAAAA, 0x555555, 0}},
        {"A4", LV_COLOR_FORMAT_A4, {}, {0xF8, 0x10}, {0xFFFFFF, 0x888888, 0x111111, 0}},
        {"A8", LV_COLOR_FORMAT_A8, {}, {255, 128, 64, 0}, {0xFFFFFF, 0x808080, 0x404040, 0}},
        {"RGB888", LV_COLOR_FORMAT_RGB888, {}, {0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0x56, 0x34, 0x12},
         {0xFF0000, 0x00FF00, 0x0000FF, 0x123456}},
        {"ARGB8888", LV_COLOR_FORMAT_ARGB8888, {}, {0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0x80, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
         {0xFF0000, 0x800000, 0, 0xFFFFFF}},
        {"XRGB8888", LV_COLOR_FORMAT_XRGB8888, {}, {0, 0, 0xFF, 0, 0, 0xFF, 0, 0x00, 0xFF, 0, 0, 0x12, 1, 2, 3, 0x80},
         {0xFF0000, 0x00FF00, 0x0000FF, 0x030201}},
        {"RGB565", LV_COLOR_FORMAT_RGB565, {}, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF},
         {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}},
        {"ARGB8565", LV_COLOR_FORMAT_ARGB8565, {}, {0x00, 0xF8, 0xFF, 0x00, 0xF8, 0x80, 0xE0, 0x07, 0x00, 0xFF, 0xFF, 0xFF},
         {0xFF0000, 0x800000, 0, 0xFFFFFF}},
        {"RGB565A8", LV_COLOR_FORMAT_RGB565A8, {}, {0x00, 0xF8, 0x00, 0xF8, 0x1F, 0x00, 0xFF, 0xFF, 0xFF, 0x80, 0xFF, 0x00},
         {0xFF0000, 0x800000, 0x0000FF, 0}},
    };
    return cases;
}

TEST_F(ImageDecoder, EveryFormatFromAFileDrawsItsPixels) {
    const auto& cases = format_cases();
    std::vector<lv_obj_t*> images;
    int y = 0;
    for(const FormatCase& c : cases) {
        TestImage img;
        img.cf = c.cf;
        img.w = 4;
        img.h = 1;
        img.palette = c.palette;
        img.rows = c.rows;
        std::string path = write(std::string(c.name) + ".image", img);
        lv_obj_t* obj = lv_image_create(lv_screen_active());
        lv_obj_set_style_image_recolor(obj, lv_color_white(), 0);  // the colour alpha-only images take
        lv_image_set_src(obj, path.c_str());
        EXPECT_NE(lv_image_get_src(obj), nullptr) << c.name;
        // Each image takes the screen row of its case number, which the pixel loop below relies
        // on. The 14 cases fit in the 24 rows; more than 24 would fall off the frame.
        lv_obj_set_pos(obj, 0, y++);
        images.push_back(obj);
    }
    lv_refr_now(disp);
    for(size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(lv_obj_get_width(images[i]), 4);
        for(int x = 0; x < 4; x++)
            EXPECT_EQ(pixel(x, (int)i), cases[i].expect[x]) << cases[i].name << " pixel " << x << std::hex;
    }
    expect_golden("image_formats", frame.data(), kW, kH, kW * 3, LV_COLOR_FORMAT_RGB888);
    // gtest evaluates the streamed part only on failure, so front() is not called on an empty log.
    EXPECT_TRUE(g_log.empty()) << g_log.front();
}

TEST_F(ImageDecoder, CompiledInDescriptorAndRecolour) {
    static const uint8_t data[] = {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,  // transparent, white
                                   0x60, 0x90};                                     // 0110 / 1001
    // The data is a palette of two 4-byte entries followed by one byte for each row. Only the top
    // four bits of a row byte are pixels, so 0x60 gives 0, 1, 1, 0 and 0x90 gives 1, 0, 0, 1. It
    // is static because an image given a descriptor keeps the pointer to it.
    static const lv_image_dsc_t icon = {
        .header = {.magic = LV_IMAGE_HEADER_MAGIC, .cf = LV_COLOR_FORMAT_I1, .flags = 0, .w = 4, .h = 2, .stride = 1,
                   .reserved_2 = 0},
        .data_size = sizeof(data),
        .data = data,
        .reserved = nullptr,
    };
    lv_obj_t* plain = lv_image_create(lv_screen_active());
    lv_image_set_src(plain, &icon);
    lv_obj_t* tinted = lv_image_create(lv_screen_active());
    lv_image_set_src(tinted, &icon);
    lv_obj_set_pos(tinted, 5, 0);
    lv_obj_set_style_image_recolor(tinted, lv_color_hex(0x00FF00), 0);
    // Full recolour opacity replaces the colour but leaves alpha alone. That is why index 1 turns
    // from white to green at x = 5 + 1, while index 0 at x = 5 still shows the black behind it.
    lv_obj_set_style_image_recolor_opa(tinted, LV_OPA_COVER, 0);
    lv_refr_now(disp);
    EXPECT_EQ(pixel(0, 0), 0u);
    EXPECT_EQ(pixel(1, 0), 0xFFFFFFu);
    EXPECT_EQ(pixel(0, 1), 0xFFFFFFu);
    EXPECT_EQ(pixel(6, 0), 0x00FF00u) << "recoloured";
    EXPECT_EQ(pixel(5, 0), 0u) << "transparent stays transparent";
}

// One file that has to be refused. The name is also used as the file name, so it must not contain
// a slash.
struct RefusedCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* log;  // a line that says why
};

// Takes the format as a plain number so that a case can pass one the enum does not have.
std::vector<uint8_t> header(uint8_t cf, uint16_t w, uint16_t h, uint16_t stride, uint16_t flags = 0) {
    TestImage img;
    img.cf = (lv_color_format_t)cf;
    img.w = w;
    img.h = h;
    img.stride = stride;
    img.flags = flags;
    return test_image_bytes(img);
}

// Appends filler whose value does not matter, only its length. The head is taken by value, so the
// caller's copy stays as it was.
std::vector<uint8_t> with(std::vector<uint8_t> head, size_t payload) {
    head.resize(head.size() + payload, 0x7F);
    return head;
}

TEST_F(ImageDecoder, UnsoundFilesAreRefusedWithTheirReason) {
    std::vector<uint8_t> rle = with(header(LV_COLOR_FORMAT_A8, 2, 2, 2, LV_IMAGE_FLAGS_COMPRESSED), 16);
    // The compressed payload starts with its method as a 32-bit word.
    rle[12] = LV_IMAGE_COMPRESS_RLE;
    // with() filled these bytes with 0x7F. Left like that, the 32-bit method word would not equal
    // LV_IMAGE_COMPRESS_RLE and the refusal would be for another reason.
    rle[13] = rle[14] = rle[15] = 0;
    std::vector<uint8_t> lz4 = rle;
    lz4[12] = LV_IMAGE_COMPRESS_LZ4;
    std::vector<uint8_t> short_header = {0x19, 0x0E, 0, 0, 2};
    // Each case breaks one rule and keeps the others where it can. The ARGB8888 file of 2 x 2
    // needs 2 * 8 = 16 bytes and has 15; the I8 file needs 256 * 4 + 4 = 1028 and has 1000. The 41
    // x 24 image has its full 984 bytes, so only its size is at fault. The 65535 x 65535 one has
    // just 64 bytes yet must be refused for its size, so that check has to come before the one for
    // length.
    const RefusedCase cases[] = {
        {"garbage", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}, "Legacy bin image detected"},
        {"zero width", with(header(LV_COLOR_FORMAT_A8, 0, 2, 2), 8), "no pixels"},
        {"zero height", with(header(LV_COLOR_FORMAT_A8, 2, 0, 2), 8), "no pixels"},
        {"unknown format", with(header(0x05, 2, 2, 2), 8), "Unknown image colour format 5"},
        {"format number past every known one", with(header(0xB1, 2, 2, 2), 8), "Unknown image colour format 177"},
        {"L8 format number of the display, not in the list", with(header(0x15, 2, 2, 2), 8), "Unknown image colour format"},
        {"stride below the row", with(header(LV_COLOR_FORMAT_ARGB8888, 4, 1, 8), 16), "stride 8 below its row of 16"},
        {"one byte short", with(header(LV_COLOR_FORMAT_ARGB8888, 2, 2, 8), 15), "too short"},
        {"short of its palette", with(header(LV_COLOR_FORMAT_I8, 2, 2, 2), 1000), "too short"},
        {"larger than the display", with(header(LV_COLOR_FORMAT_A8, kW + 1, kH, kW + 1), (kW + 1) * kH), "larger than the display"},
        {"the largest sizes a header holds", with(header(LV_COLOR_FORMAT_I8, 65535, 65535, 65535), 64), "larger than the display"},
        {"RLE", rle, "RLE decompress is not enabled"},
        {"LZ4", lz4, "LZ4 decompress is not enabled"},
        {"header cut short", short_header, "Read file header failed: 0 with len: 5, expected: 12"},
    };
    for(const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases expect the same words, so a line left by an earlier case could pass for
        // this one's reason.
        g_log.clear();
        std::string path = dir + "/" + c.name + ".image";
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        fclose(f);
        lv_obj_t* obj = lv_image_create(lv_screen_active());
        lv_image_set_src(obj, path.c_str());
        lv_refr_now(disp);  // a compressed one is refused when it is decoded for drawing
        lv_image_decoder_dsc_t dsc;
        // Opens the file directly as well, to check the result code and not just what the widget
        // did with the source.
        EXPECT_NE(lv_image_decoder_open(&dsc, path.c_str(), nullptr), LV_RESULT_OK);
        EXPECT_TRUE(log_has(c.log)) << (g_log.empty() ? "nothing logged" : g_log.back());
        // A compressed file has a sound header, so the widget accepts it as a source and the
        // refusal comes only at decoding. The other cases already fail when the source is set.
        if(std::string(c.name) != "RLE" && std::string(c.name) != "LZ4") EXPECT_EQ(lv_image_get_src(obj), nullptr);
        lv_obj_delete(obj);
    }
}

TEST_F(ImageDecoder, MissingFilesAndOtherExtensions) {
    lv_obj_t* obj = lv_image_create(lv_screen_active());
    lv_image_set_src(obj, (dir + "/absent.image").c_str());
    EXPECT_EQ(lv_image_get_src(obj), nullptr);
    EXPECT_TRUE(log_has("Open file failed: "));
    // The absent file has just logged a line, and the last check of this test wants silence.
    g_log.clear();
    TestImage img;
    img.cf = LV_COLOR_FORMAT_A8;
    img.w = img.h = 1;
    img.rows = {0xFF};
    // The contents are a sound image, so the extension alone decides. It is passed over without a
    // log line, unlike a damaged .image file.
    lv_image_set_src(obj, write("other.bin", img).c_str());
    EXPECT_EQ(lv_image_get_src(obj), nullptr) << "another extension is another decoder's";
    EXPECT_TRUE(g_log.empty());
}

TEST_F(ImageDecoder, AConsistentLegacyHeaderIsStillShown) {
    // The older 4-byte header: format A8, 2 x 1, then the two pixels.
    uint32_t word = LV_COLOR_FORMAT_A8 | (2u << 10) | (1u << 21);
    // The word goes out low byte first. Width 2 sits from bit 10 up (0x800) and height 1 from bit
    // 21 up (0x200000), with the format in the lowest bits.
    std::vector<uint8_t> bytes = {(uint8_t)word, (uint8_t)(word >> 8), (uint8_t)(word >> 16), (uint8_t)(word >> 24),
                                  0xFF, 0x80};
    std::string path = dir + "/legacy.image";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    lv_obj_t* obj = lv_image_create(lv_screen_active());
    lv_obj_set_style_image_recolor(obj, lv_color_white(), 0);
    lv_image_set_src(obj, path.c_str());
    ASSERT_NE(lv_image_get_src(obj), nullptr);
    // The garbage file among the refused cases logs this same line. Here the image is kept,
    // because the six bytes are just what the header asks for: 4 of header and 2 * 1 of pixels.
    EXPECT_TRUE(log_has("Legacy bin image detected: " + path));
    lv_refr_now(disp);
    EXPECT_EQ(pixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(pixel(1, 0), 0x808080u);
}

TEST_F(ImageDecoder, UseIndexedKeepsThePaletteAndTheRows) {
    TestImage img;
    img.cf = LV_COLOR_FORMAT_I2;
    img.w = 4;
    img.h = 2;
    img.stride = 2;  // one byte of pixels, one of padding the copy drops
    img.palette = palette_of({{1, 0xFFFF0000}, {2, 0xFF00FF00}, {3, 0xFF0000FF}}, 4);
    img.rows = {0x1B, 0xEE, 0xE4, 0xEE};
    std::string path = write("indexed.image", img);
    lv_image_decoder_args_t args{};
    args.use_indexed = 1;
    lv_image_decoder_dsc_t kept;
    ASSERT_EQ(lv_image_decoder_open(&kept, path.c_str(), &args), LV_RESULT_OK);
    ASSERT_EQ(kept.decoded->header.cf, LV_COLOR_FORMAT_I2);
    ASSERT_EQ(kept.decoded->header.stride, 1u);
    // The kept form is the 16 palette bytes and then one byte for each row, as four pixels of two
    // bits fill exactly one byte. Both 0xEE padding bytes must be gone.
    std::vector<uint8_t> expect = img.palette;
    expect.push_back(0x1B);
    expect.push_back(0xE4);
    EXPECT_EQ(std::vector<uint8_t>(kept.decoded->data, kept.decoded->data + expect.size()), expect);
    lv_image_decoder_dsc_t expanded;
    // The first descriptor is still open here, so a cache that ignored the arguments would hand
    // back the indexed form.
    ASSERT_EQ(lv_image_decoder_open(&expanded, path.c_str(), nullptr), LV_RESULT_OK);
    EXPECT_EQ(expanded.decoded->header.cf, LV_COLOR_FORMAT_ARGB8888) << "the cache keeps the two forms apart";
    // The kept form draws like the expanded one.
    lv_layer_t layer{};
    lv_draw_buf_t target;
    // Wraps the test's frame as a draw buffer, so the blits below write into it directly and
    // pixel() can read them without a refresh.
    lv_draw_buf_init(&target, kW, kH, LV_COLOR_FORMAT_RGB888, kW * 3, frame.data(), (uint32_t)frame.size());
    layer.draw_buf = &target;
    layer.buf_area = {0, 0, kW - 1, kH - 1};
    layer._clip_area = layer.buf_area;
    layer.color_format = LV_COLOR_FORMAT_RGB888;
    lv_draw_image_dsc_t draw;
    lv_draw_image_dsc_init(&draw);
    // Area ends are inclusive: 0 to 3 by 0 to 1 is 4 x 2 pixels. The expanded copy goes right
    // below, on rows 2 and 3.
    lv_area_t at{0, 0, 3, 1};
    lv_draw_sw_blit(&layer, &draw, kept.decoded, &at);
    at = {0, 2, 3, 3};
    lv_draw_sw_blit(&layer, &draw, expanded.decoded, &at);
    // 0x1B reads as indices 0, 1, 2, 3 and 0xE4 as 3, 2, 1, 0, so the second row mirrors the
    // first.
    const uint32_t row0[] = {0, 0xFF0000, 0x00FF00, 0x0000FF}, row1[] = {0x0000FF, 0x00FF00, 0xFF0000, 0};
    for(int x = 0; x < 4; x++) {
        EXPECT_EQ(pixel(x, 0), row0[x]) << x;
        EXPECT_EQ(pixel(x, 1), row1[x]) << x;
        EXPECT_EQ(pixel(x, 2), row0[x]) << x;
        EXPECT_EQ(pixel(x, 3), row1[x]) << x;
    }
    // Closed only after the last blit, since the decoded buffers are reached through these
    // descriptors.
    lv_image_decoder_close(&kept);
    lv_image_decoder_close(&expanded);
}

TEST_F(ImageDecoder, BackgroundImageCentredOrTiledInsideTheObject) {
    // 2 x 2: red green / green red.
    static const uint8_t data[] = {0, 0, 0xFF, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0xFF, 0xFF};
    static const lv_image_dsc_t tile = {
        .header = {.magic = LV_IMAGE_HEADER_MAGIC, .cf = LV_COLOR_FORMAT_ARGB8888, .flags = 0, .w = 2, .h = 2,
                   .stride = 8, .reserved_2 = 0},
        .data_size = sizeof(data),
        .data = data,
        .reserved = nullptr,
    };
    lv_obj_t* centred = lv_obj_create(lv_screen_active());
    lv_obj_set_size(centred, 10, 6);
    lv_obj_set_style_bg_image_src(centred, &tile, 0);
    lv_obj_t* tiled = lv_obj_create(lv_screen_active());
    lv_obj_set_pos(tiled, 12, 0);
    // Neither side is a multiple of the 2 x 2 tile, so the last column and the last row of tiles
    // must be cut. Column 16 is 4 from the left edge, which is the tile's column 0 again.
    lv_obj_set_size(tiled, 5, 3);
    lv_obj_set_style_bg_image_src(tiled, &tile, 0);
    lv_obj_set_style_bg_image_tiled(tiled, true, 0);
    lv_obj_t* faint = lv_obj_create(lv_screen_active());
    lv_obj_set_pos(faint, 20, 0);
    lv_obj_set_size(faint, 2, 2);
    lv_obj_set_style_bg_image_src(faint, &tile, 0);
    lv_obj_set_style_bg_image_opa(faint, LV_OPA_50, 0);
    lv_refr_now(disp);
    EXPECT_EQ(pixel(4, 2), 0xFF0000u) << "(10 - 2) / 2, (6 - 2) / 2";
    EXPECT_EQ(pixel(5, 2), 0x00FF00u);
    EXPECT_EQ(pixel(4, 3), 0x00FF00u);
    EXPECT_EQ(pixel(3, 2), 0u);
    EXPECT_EQ(pixel(6, 4), 0u);
    EXPECT_EQ(pixel(16, 0), 0xFF0000u) << "the third tile across, cut to one column";
    EXPECT_EQ(pixel(17, 0), 0u);
    EXPECT_EQ(pixel(13, 2), 0x00FF00u) << "the second row of tiles, cut to one row";
    EXPECT_EQ(pixel(12, 3), 0u);
    // LV_OPA_50 is 127, so full red over black gives 0x7F and not 0x80.
    EXPECT_EQ(pixel(20, 0), 0x7F0000u) << "half opacity over black";
}

// Found by image_decoder_fuzz: a descriptor whose header holds a format
// number no format has (0xB1) was looked up as if it were one.
TEST_F(ImageDecoder, DescriptorWithAnUnknownFormatNumberIsRefused) {
    static const uint8_t input[] = {0x8c, 0xb1, 0xd6, 0xfb, 0x3c, 0x45, 0x6a, 0x8f, 0xb4,
                                    0xd9, 0x26, 0x9f, 0xba, 0x82, 0x46};
    lv_image_dsc_t dsc{};
    memcpy(&dsc.header, input, LV_IMAGE_HEADER_SIZE);
    // The magic is put right so that the header gets as far as the format lookup. The format
    // number is the second input byte, 0xB1 = 177, which the log line must name.
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.data = input + LV_IMAGE_HEADER_SIZE;
    dsc.data_size = sizeof(input) - LV_IMAGE_HEADER_SIZE;
    lv_obj_t* obj = lv_image_create(lv_screen_active());
    lv_image_set_src(obj, &dsc);
    EXPECT_EQ(lv_image_get_src(obj), nullptr);
    EXPECT_TRUE(log_has("Unknown image colour format 177"));
}

}  // namespace
