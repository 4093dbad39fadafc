// The animation player on files of our own writer (tools/animwriter): frames
// decoded on the device clock, the error icon for files it cannot play, a
// canvas shrunk while playing, and a broken frame that stops the timer.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "anim_player.h"
#include "anim_title_card.h"
#include "icons.h"
#include "kernel.h"
#include "outside_command.h"
#include "view_device.h"

namespace {

constexpr int kSide = 8;
constexpr int kFrames = 3;
constexpr const char* kAnimDir = "/ext/apps_assets/shared/animations";

// A card folder holding the animations: "moving.anim", 8 x 8 at 10 fps,
// a white 2 x 2 square moving right by 2 pixels a frame over blue; the same
// at 0 fps; one with frame 1 broken; one that is not an animation.
class AnimPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        card = testing::TempDir() + "anim_card_" + std::to_string(getpid());
        dir = card + "/apps_assets/shared/animations";
        ASSERT_TRUE(outside_command_ok("rm -rf " + card + " && mkdir -p " + dir));
        std::string frames;
        for(int f = 0; f < kFrames; f++) {
            std::vector<uint8_t> px(kSide * kSide * 4);
            for(int y = 0; y < kSide; y++) {
                for(int x = 0; x < kSide; x++) {
                    bool square = x >= 2 * f && x < 2 * f + 2 && y >= 3 && y < 5;
                    uint8_t* p = &px[(y * kSide + x) * 4];
                    p[0] = 0xFF;  // blue
                    p[1] = p[2] = square ? 0xFF : 0x00;
                    p[3] = 0xFF;
                }
            }
            std::string path = card + "/frame" + std::to_string(f) + ".bgra";
            FILE* out = fopen(path.c_str(), "wb");
            fwrite(px.data(), 1, px.size(), out);
            fclose(out);
            frames += " " + path;
        }
        const std::string writer = std::string("python3 ") + YORA_ANIMWRITER + " --size 8x8 --mask white --pixels raw";
        ASSERT_TRUE(outside_command_ok(writer + " --fps 10 --out " + dir + "/moving.anim" + frames));
        ASSERT_TRUE(outside_command_ok(writer + " --fps 0 --out " + dir + "/still.anim" + frames));
        ASSERT_TRUE(outside_command_ok("cp " + dir + "/moving.anim " + dir + "/broken.anim"));
        ASSERT_TRUE(outside_command_ok("cp " + dir + "/moving.anim " + dir + "/wave_invitation_72x16.anim"));
        // Frame 1's codings byte: after the 34-byte header, the sections
        // and frame 0 (5 bytes and 8 x 8 x 4 pixels).
        FILE* f = fopen((dir + "/broken.anim").c_str(), "r+b");
        uint32_t sections = 0;
        fseek(f, 18, SEEK_SET);
        ASSERT_EQ(fread(&sections, 4, 1, f), 1u);
        fseek(f, 34 + sections + 5 + kSide * kSide * 4, SEEK_SET);
        fputc(0x5F, f);  // mask coding 5: none such
        fclose(f);
        f = fopen((dir + "/garbage.anim").c_str(), "wb");
        fputs("not an animation at all, just text", f);
        fclose(f);
    }

    DeviceRun run(const std::function<void(ViewScreens&)>& body) {
        ViewDeviceOptions options;
        options.card_dir = card;
        return view_device_run(body, options);
    }

    std::string card, dir;
};

std::string anim(const char* name) {
    return std::string(kAnimDir) + "/" + name;
}

struct Heard {
    std::vector<AnimFileFrameInfo> frames;
};

void heard_frame(const AnimFileFrameInfo* frame, void* context) {
    static_cast<Heard*>(context)->frames.push_back(*frame);
}

// Moves the device clock by `ms` and runs the toolkit's timers.
void after(uint32_t ms) {
    yora_delay_ms(ms);
    lv_timer_handler();
}

uint32_t canvas_pixel(AnimPlayer* p, int x, int y) {
    const uint8_t* px = p->canvas_buf + (y * p->canvas_w + x) * 4;
    return (uint32_t)px[3] << 24 | (uint32_t)px[2] << 16 | (uint32_t)px[1] << 8 | px[0];
}

TEST_F(AnimPlayerTest, PlaysFrameByFrameOnTheDeviceClock) {
    run([](ViewScreens& screens) {
        AnimPlayer* player = anim_player_alloc(screens.root(ViewBack));
        widget_set_align(anim_player_get_base(player), AlignCenter);
        Heard heard;
        anim_player_set_frame_callback(player, heard_frame, &heard);
        ASSERT_TRUE(anim_player_set_source(player, anim("moving.anim").c_str()));
        EXPECT_EQ(player->canvas_w, kSide);
        EXPECT_EQ(player->timer->period, 100u);
        after(0);  // starting makes the first frame due at once
        ASSERT_EQ(heard.frames.size(), 1u);
        for(int f = 0; f < kFrames; f++) {
            SCOPED_TRACE(f);
            ASSERT_EQ(heard.frames.size(), (size_t)f + 1);
            // The reader reports the index it stood at before the frame.
            EXPECT_EQ(heard.frames.back().index, (uint32_t)(f == 0 ? 0 : f - 1));
            EXPECT_EQ(heard.frames.back().flags & AnimFileFrameFlagError, 0u);
            EXPECT_EQ((heard.frames.back().flags & AnimFileFrameFlagLast) != 0, f == kFrames - 1);
            EXPECT_EQ(canvas_pixel(player, 2 * f, 3), 0xFFFFFFFFu);
            EXPECT_EQ(canvas_pixel(player, (2 * f + 2) % kSide, 3), 0xFF0000FFu);
            screens.golden(ViewBack, "anim_player_back_frame" + std::to_string(f));
            after(60);
            EXPECT_EQ(heard.frames.size(), (size_t)f + 1);  // not yet
            after(40);
        }
        // Looping: frame 0 again.
        EXPECT_NE(heard.frames.back().flags & AnimFileFrameFlagLooping, 0u);
        EXPECT_EQ(canvas_pixel(player, 0, 3), 0xFFFFFFFFu);
        // The same path again keeps what plays.
        AnimFile* file = player->file;
        EXPECT_TRUE(anim_player_set_source(player, anim("moving.anim").c_str()));
        EXPECT_EQ(player->file, file);
        EXPECT_FALSE(lv_timer_get_paused(player->timer));
        EXPECT_TRUE(anim_player_pause(player));
        after(500);
        EXPECT_EQ(heard.frames.size(), (size_t)kFrames + 1);
    });
}

TEST_F(AnimPlayerTest, FilesItCannotPlayShowTheErrorIcon) {
    run([](ViewScreens& screens) {
        for(const char* name : {"absent.anim", "garbage.anim", "still.anim"}) {
            SCOPED_TRACE(name);
            AnimPlayer* player = anim_player_alloc(screens.root(ViewFront));
            EXPECT_FALSE(anim_player_set_source(player, anim(name).c_str()));
            EXPECT_EQ(player->file, nullptr);
            EXPECT_EQ(lv_image_get_src(player->canvas), &I_load_error_9x9);
            EXPECT_FALSE(anim_player_start(player));
            if(std::string(name) == "absent.anim") screens.golden(ViewFront, "anim_player_error_icon_front");
            widget_free(anim_player_get_base(player));
        }
    });
}

TEST_F(AnimPlayerTest, ShrunkWhilePlayingItDrawsIntoTheSmallerCanvas) {
    run([](ViewScreens& screens) {
        AnimPlayer* player = anim_player_alloc(screens.root(ViewBack));
        ASSERT_TRUE(anim_player_set_source(player, anim("moving.anim").c_str()));
        after(0);
        widget_set_size(anim_player_get_base(player), 4, 4);
        lv_obj_update_layout(&player->base.base);
        EXPECT_EQ(player->canvas_w, 4);
        EXPECT_EQ(player->canvas_h, 4);
        ASSERT_NE(player->file, nullptr);
        after(100);
        EXPECT_EQ(canvas_pixel(player, 0, 0), 0xFF0000FFu);
        EXPECT_FALSE(lv_timer_get_paused(player->timer));
    });
}

TEST_F(AnimPlayerTest, ABrokenFrameStopsTheTimer) {
    run([](ViewScreens& screens) {
        AnimPlayer* player = anim_player_alloc(screens.root(ViewBack));
        Heard heard;
        anim_player_set_frame_callback(player, heard_frame, &heard);
        ASSERT_TRUE(anim_player_set_source(player, anim("broken.anim").c_str()));
        after(0);
        after(100);
        ASSERT_EQ(heard.frames.size(), 2u);
        EXPECT_EQ(heard.frames[0].flags & AnimFileFrameFlagError, 0u);
        EXPECT_NE(heard.frames[1].flags & AnimFileFrameFlagError, 0u);
        EXPECT_TRUE(lv_timer_get_paused(player->timer));
        after(1000);
        EXPECT_EQ(heard.frames.size(), 2u);
    });
}

TEST_F(AnimPlayerTest, TitleCardBobsWithItsWaveAndHidesTheWaveAtItsEnd) {
    run([](ViewScreens& screens) {
        AnimTitleCard* card = anim_title_card_alloc(screens.root(ViewFront));
        EXPECT_EQ(lv_obj_get_style_pad_column(&card->base.base, 0), 2);  // the front theme's title_card
        Widget* wave = anim_player_get_base(card->background_anim);
        EXPECT_FALSE(widget_is_visible(wave));
        EXPECT_TRUE(lv_timer_get_paused(card->background_anim->timer));
        EXPECT_TRUE(anim_title_card_set_icon(card, anim("moving.anim").c_str()));
        anim_title_card_set_title(card, "Hello");

        // Table entries: index 6 is 2 down, past the table none; a broken
        // frame changes nothing.
        const struct {
            AnimFileFrameInfo frame;
            int32_t bob;
        } cases[] = {{{0, 6}, 2}, {{0, 40}, 0}, {{0, 2}, 1}, {{AnimFileFrameFlagError, 6}, 1}};
        for(const auto& c : cases) {
            anim_title_card_frame(&c.frame, card);
            EXPECT_EQ(lv_obj_get_style_translate_y(card->title_label, 0), c.bob);
            EXPECT_EQ(lv_obj_get_style_translate_y(&card->icon_anim->base.base, 0), c.bob);
        }

        anim_title_card_run_background_anim(card);
        EXPECT_TRUE(widget_is_visible(wave));
        for(int i = 0; i < kFrames + 1; i++) after(100);
        // Played once: the report after the last frame says Finished at
        // index 2, one pixel down.
        EXPECT_FALSE(widget_is_visible(wave));
        EXPECT_TRUE(lv_timer_get_paused(card->background_anim->timer));
        EXPECT_EQ(lv_obj_get_style_translate_y(card->title_label, 0), 1);
    });
}

}  // namespace
