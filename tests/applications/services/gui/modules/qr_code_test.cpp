// The QR code: our encoder's symbols, and the card as the back display
// shows it, read back by a real decoder (zbarimg, package zbar-tools;
// the decoder cases skip where it is missing). Versions are picked by the
// data's length at level M; data beyond version 40, or a symbol larger
// than the widget, is refused.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "outside_command.h"
#include "qr_code.h"
#include "view_device.h"

namespace {

#define SKIP_WITHOUT_ZBAR()                                                                     \
    if(!outside_command_exists("zbarimg")) GTEST_SKIP() << "zbarimg missing: run scripts/setup (zbar-tools)"

// A grey picture `scale` times larger, written where zbarimg reads it.
std::string write_png(const std::vector<uint8_t>& grey, int w, int h, int scale, const std::string& name) {
    std::vector<uint8_t> big((size_t)w * h * scale * scale);
    for(int y = 0; y < h * scale; y++)
        for(int x = 0; x < w * scale; x++) big[(size_t)y * w * scale + x] = grey[(size_t)(y / scale) * w + x / scale];
    std::string path = testing::TempDir() + "qr_" + std::to_string(getpid()) + "_" + name + ".png";
    EXPECT_NE(stbi_write_png(path.c_str(), w * scale, h * scale, 1, big.data(), w * scale), 0);
    return path;
}

// What zbarimg reads from the picture; its line end is not part of the data.
std::string decode(const std::string& png) {
    std::string out = outside_command_stdout("zbarimg --raw -q -Sdisable -Sqrcode.enable " + png);
    if(!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string payload(uint32_t len) {
    std::string s;
    for(uint32_t i = 0; i < len; i++) s += (char)('A' + (i * 7 + i / 26) % 26 + (i % 3 == 0 ? 32 : 0));
    return s;
}

TEST(QrEncoder, PicksTheSmallestVersionAndReadsBackThroughADecoder) {
    SKIP_WITHOUT_ZBAR();
    // Byte capacities at level M: 14 in version 1, 122 in 7 (the first with
    // version information), 213 in 10 (the first with a 16-bit count), 2331
    // in 40.
    const struct {
        uint32_t len;
        uint32_t version;
    } cases[] = {{0, 1}, {1, 1}, {14, 1}, {15, 2}, {26, 2}, {62, 4}, {122, 7}, {123, 8},
                 {180, 9}, {181, 10}, {213, 10}, {400, 15}, {1000, 26}, {2331, 40}};
    for(const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.len << " bytes");
        ASSERT_EQ(lv_qrcode_version_for(c.len), c.version);
        const std::string data = payload(c.len);
        const int side = (int)c.version * 4 + 17, quiet = 4, w = side + 2 * quiet;
        std::vector<uint8_t> modules((size_t)side * side);
        ASSERT_TRUE(lv_qrcode_encode(data.data(), c.len, c.version, modules.data()));
        std::vector<uint8_t> grey((size_t)w * w, 255);
        for(int y = 0; y < side; y++)
            for(int x = 0; x < side; x++)
                if(modules[(size_t)y * side + x] & 1) grey[(size_t)(y + quiet) * w + x + quiet] = 0;
        std::string png = write_png(grey, w, w, 3, "v" + std::to_string(c.version) + "_" + std::to_string(c.len));
        if(c.len) {
            EXPECT_EQ(decode(png), data);
        }
        unlink(png.c_str());
    }
}

TEST(QrEncoder, RefusesWhatNoVersionHolds) {
    EXPECT_EQ(lv_qrcode_version_for(2332), 0u);
    std::vector<uint8_t> modules(21 * 21);
    const std::string data = payload(15);
    EXPECT_FALSE(lv_qrcode_encode(data.data(), 15, 1, modules.data()));  // needs version 2
    EXPECT_FALSE(lv_qrcode_encode(data.data(), 1, 0, modules.data()));
    EXPECT_FALSE(lv_qrcode_encode(data.data(), 1, 41, modules.data()));
}

TEST(QrCodeCard, TheBackDisplaysCardReadsBackAndMatchesItsGoldenImage) {
    view_device_run([](ViewScreens& screens) {
        QrCode* card = qr_code_alloc(screens.root(ViewBack));
        widget_set_align(qr_code_get_base(card), AlignCenter);
        const std::string data = "YORA-RECOVERY-0042";  // 18 bytes: version 2, 25 modules
        qr_code_set_size(card, 50);                        // 2 pixels a module
        ASSERT_TRUE(qr_code_set_data(card, data.data(), (uint32_t)data.size()));
        EXPECT_EQ(lv_qrcode_get_side(card->qr), 25);
        screens.golden(ViewBack, "qr_code_card_back");
        // The theme's white card with 4 px of padding is the light margin.
        lv_obj_update_layout(&card->base.base);
        EXPECT_EQ(lv_obj_get_width(&card->base.base), 58);
        EXPECT_EQ(screens.pixel(ViewBack, 53, 40), 255u);

        if(outside_command_exists("zbarimg")) {
            std::string png = write_png(screens.frame[ViewBack], 160, 80, 4, "card");
            EXPECT_EQ(decode(png), data);
            unlink(png.c_str());
        } else {
            fprintf(stderr, "zbarimg missing: the card is not decoded (run scripts/setup)\n");
        }

        // Too long for the symbol's size: refused, and nothing is shown.
        const std::string longer = payload(100);  // version 6, 41 modules
        qr_code_set_size(card, 40);
        EXPECT_FALSE(qr_code_set_data(card, longer.data(), (uint32_t)longer.size()));
        EXPECT_EQ(lv_qrcode_get_side(card->qr), 0);
        qr_code_set_size(card, 41);
        EXPECT_TRUE(qr_code_set_data(card, longer.data(), (uint32_t)longer.size()));
        qr_code_free(card);
    });
}

}  // namespace
