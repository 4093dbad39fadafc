// The image view: sources that decode are shown; a source that cannot be
// decoded, even one whose header reads fine, shows the error icon and the
// setter says false.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "icons.h"
#include "image.h"
#include "image_writer.h"
#include "view_screens.h"

namespace {

class ImageView : public ::testing::Test {
protected:
    void SetUp() override {
        screens.start();
        dir = testing::TempDir() + "image_view_" + std::to_string(getpid());
        mkdir_p();
    }
    void TearDown() override { screens.stop(); }
    void mkdir_p() { ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0); }

    // A 3 x 2 opaque red ARGB8888 image, with the header's flags as given.
    std::string write_red(const std::string& name, uint16_t flags = 0, size_t cut = 0) {
        TestImage img;
        img.cf = LV_COLOR_FORMAT_ARGB8888;
        img.w = 3;
        img.h = 2;
        img.flags = flags;
        for(int i = 0; i < 6; i++) img.rows.insert(img.rows.end(), {0x00, 0x00, 0xFF, 0xFF});
        std::vector<uint8_t> bytes = test_image_bytes(img);
        bytes.resize(bytes.size() - cut);
        std::string path = dir + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        return path;
    }

    ViewScreens screens;
    std::string dir;
};

const void* shown(Image* image) {
    return lv_image_get_src(image->image);
}

TEST_F(ImageView, AReadableFileIsShown) {
    Image* image = image_alloc(screens.root(ViewFront));
    std::string path = write_red("red.image");
    EXPECT_TRUE(image_set_source(image, path.c_str()));
    ASSERT_NE(shown(image), nullptr);
    EXPECT_EQ(std::string((const char*)shown(image)), path);
    screens.render(ViewFront);
    EXPECT_EQ(screens.pixel(ViewFront, 0, 0), 0xFF0000u);
    EXPECT_EQ(screens.pixel(ViewFront, 2, 1), 0xFF0000u);
    EXPECT_EQ(screens.pixel(ViewFront, 3, 0), 0x000000u);
}

TEST_F(ImageView, ACompiledInImageIsShown) {
    Image* image = image_alloc(screens.root(ViewBack));
    EXPECT_TRUE(image_set_source(image, &I_load_error_9x9));
    EXPECT_EQ(shown(image), &I_load_error_9x9);
}

// Each of these used to be refused at a different step: a missing file
// and a truncated one at the header, a file flagged compressed only when it
// is decoded, which the setter now does once.
TEST_F(ImageView, AnUndecodableSourceShowsTheErrorIconAndFails) {
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"missing", dir + "/absent.image"},
        {"truncated", write_red("cut.image", 0, 5)},
        {"flagged compressed", write_red("rle.image", LV_IMAGE_FLAGS_COMPRESSED)},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Image* image = image_alloc(screens.root(ViewFront));
        EXPECT_FALSE(image_set_source(image, c.path.c_str()));
        EXPECT_EQ(shown(image), &I_load_error_9x9);
        screens.render(ViewFront);
        // The icon's white frame, not a blank view.
        EXPECT_EQ(screens.pixel(ViewFront, 0, 0), 0xFFFFFFu);
        EXPECT_EQ(screens.pixel(ViewFront, 8, 8), 0xFFFFFFu);
        EXPECT_EQ(screens.pixel(ViewFront, 1, 1), 0x000000u);
        widget_free(image_get_base(image));
    }
}

TEST_F(ImageView, ANewSourceReplacesTheErrorIcon) {
    Image* image = image_alloc(screens.root(ViewFront));
    EXPECT_FALSE(image_set_source(image, (dir + "/absent.image").c_str()));
    std::string path = write_red("red.image");
    EXPECT_TRUE(image_set_source(image, path.c_str()));
    screens.render(ViewFront);
    EXPECT_EQ(screens.pixel(ViewFront, 1, 1), 0xFF0000u);
    lv_obj_update_layout(&image->base.base);
    EXPECT_EQ(lv_obj_get_width(&image->base.base), 3);
}

TEST_F(ImageView, ARawSourceIsACopy) {
    Image* image = image_alloc(screens.root(ViewFront));
    uint8_t pixels[4 * 2 * 2];
    for(int i = 0; i < 4; i++) {
        pixels[4 * i + 0] = 0xFF;  // blue
        pixels[4 * i + 1] = 0x00;
        pixels[4 * i + 2] = 0x00;
        pixels[4 * i + 3] = 0xFF;
    }
    EXPECT_TRUE(image_set_source_raw(image, pixels, 2, 2, LV_COLOR_FORMAT_ARGB8888));
    memset(pixels, 0, sizeof(pixels));
    screens.render(ViewFront);
    EXPECT_EQ(screens.pixel(ViewFront, 1, 1), 0x0000FFu);
}

}  // namespace
