// The displays' pictures for a person: PNGs read back by stb_image, the
// terminal view's cells, and the demo's view as tmux shows it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display_view.h"
#include "outside_command.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

TEST(DisplayView, PngHoldsThePixelsInRgbOrder) {
    const uint8_t bgr[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};  // 2 x 2
    const uint8_t grey[] = {0, 64, 128, 255};
    const std::string dir = ::testing::TempDir();
    std::string error;
    ASSERT_TRUE(display_view_write_png(dir + "/rgb.png", {2, 2, 3, bgr}, &error)) << error;
    ASSERT_TRUE(display_view_write_png(dir + "/grey.png", {2, 2, 1, grey}, &error)) << error;
    int w = 0, h = 0, n = 0;
    uint8_t* rgb = stbi_load((dir + "/rgb.png").c_str(), &w, &h, &n, 3);
    ASSERT_TRUE(rgb);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 12), (std::vector<uint8_t>{0, 0, 255, 0, 255, 0, 255, 0, 0, 30, 20, 10}));
    stbi_image_free(rgb);
    uint8_t* g = stbi_load((dir + "/grey.png").c_str(), &w, &h, &n, 3);
    ASSERT_TRUE(g);
    EXPECT_EQ(g[3 * 3 + 1], 255);
    EXPECT_EQ(g[1 * 3], 64);
    stbi_image_free(g);
    EXPECT_FALSE(display_view_write_png("/nonexistent-dir/x.png", {2, 2, 1, grey}, &error));
    EXPECT_NE(error.find("/nonexistent-dir/x.png"), std::string::npos);
}

TEST(DisplayView, TerminalCellsCarryTwoRowsEach) {
    const uint8_t grey[] = {10, 20, 30, 40, 50, 60};  // 2 x 3: the last row has no partner
    const std::string text = display_view_terminal({2, 3, 1, grey});
    EXPECT_EQ(text,
              "\x1b[38;2;10;10;10m\x1b[48;2;30;30;30m\u2580\x1b[38;2;20;20;20m\x1b[48;2;40;40;40m\u2580\x1b[0m\n"
              "\x1b[38;2;50;50;50m\x1b[48;2;0;0;0m\u2580\x1b[38;2;60;60;60m\x1b[48;2;0;0;0m\u2580\x1b[0m\n");
}

namespace {

// The half-block rows on a tmux screen.
size_t half_block_rows(const std::string& screen) {
    size_t rows = 0;
    for(size_t start = 0, end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1) {
        if(screen.substr(start, end - start).find("\u2580") != std::string::npos) rows++;
    }
    return rows;
}

}  // namespace

TEST(DisplayView, DemoInTmuxShowsHalfBlockRowsOfBothDisplays) {
    if(std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
    const std::string session = "yora-display-view-" + std::to_string(::getpid());
    const std::string png = ::testing::TempDir() + "/" + session;
    outside_command_ok("mkdir -p " + png);
    // The shell keeps the pane after the demo (instead of its own short
    // hold), so a slow start on a loaded host never finds the pane gone; the
    // file `done` says the demo exited well, every PNG written and its
    // output flushed. The session is killed once the screen has been read.
    outside_command_ok("tmux -L yora-test new-session -d -s " + session + " -x 180 -y 200 '" YORA_DISPLAY_DEMO " --png " + png +
                       " && touch " + png + "/done; sleep 120'");
    // 3 front frames of 8 cell rows, 3 back frames of 40: read the pane until
    // the demo is done and tmux has drawn the last of them.
    constexpr size_t kRows = 3u * 8 + 3u * 40;
    std::string screen;
    for(int i = 0; i < 600; i++) {
        screen = outside_command_stdout("tmux -L yora-test capture-pane -p -e -S - -t " + session);
        if(::access((png + "/done").c_str(), F_OK) == 0 && half_block_rows(screen) >= kRows) break;
        outside_command_ok("sleep 0.1");
    }
    outside_command_run("tmux -L yora-test kill-session -t " + session);
    EXPECT_EQ(half_block_rows(screen), kRows) << screen;
    // tmux repeats a colour only where it changes: white cells, and the front
    // gradient's top right cell (red at full, no blue).
    EXPECT_NE(screen.find("38;2;255;255;255"), std::string::npos);
    EXPECT_NE(screen.find("38;2;255;0;0"), std::string::npos);
    for(const char* f : {"front_white", "front_corners", "front_gradient", "back_white", "back_corners",
                         "back_gradient"}) {
        int w = 0, h = 0, n = 0;
        uint8_t* p = stbi_load((png + "/" + f + ".png").c_str(), &w, &h, &n, 3);
        ASSERT_TRUE(p) << f;
        EXPECT_EQ(w, std::string(f).rfind("front", 0) == 0 ? 72 : 160) << f;
        if(std::string(f).find("corners") != std::string::npos) {
            EXPECT_EQ(p[0], 255) << f << ": the top left pixel lit";
            EXPECT_EQ(p[3], 0) << f;
        }
        stbi_image_free(p);
    }
}
