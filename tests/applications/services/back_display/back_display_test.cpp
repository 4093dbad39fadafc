// The back display service on the panel model: frames the GUI flushes reach
// the glass whole, only on a frame-sync pulse, newest first.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "back_display.h"
#include "chip_gpio_host.h"
#include "chip_spi_host.h"
#include "device_run.h"
#include "kernel.h"
#include "record.h"
#include "ssd1320_wiring.h"
#include "thread.h"
#include "yora_hal_spi.h"

namespace {

constexpr size_t kW = 160, kH = 80;
using Frame = std::vector<uint8_t>;

struct Fixture {
    Ssd1320Model* panel;
    BackDisplaySrv* srv;
    // One FR pulse from the panel, then time for the service to send.
    void sync() {
        chip_gpio_host_set_input(ChipGpioPortC, 5, true);
        chip_gpio_host_set_input(ChipGpioPortC, 5, false);
        yora_delay_ms(2);
    }
    // A running total, so tests compare it with an earlier reading.
    uint64_t data_bytes() const { return ssd1320_model_state(panel).data_bytes; }
};

// Wires the panel (its own FR pulses off: the test gives them), starts the
// service as the image does and runs `body` once its record exists.
DeviceRun with_service(const std::function<void(Fixture&)>& body) {
    return device_run([&] {
        // Both simulated peripherals are reset before the SPI layer starts and the panel is
        // attached, so each run sets up its wiring afresh.
        chip_spi_host_reset();
        chip_gpio_host_reset();
        yora_hal_spi_init_early();
        Fixture f{ssd1320_wiring_attach({[](bool) {}}), nullptr};
        YoraThread* thread = yora_thread_alloc_ex("BackDisplaySrv", 4096, back_display_srv, nullptr);
        yora_thread_set_appid(thread, "back_display");
        yora_thread_start(thread);
        f.srv = static_cast<BackDisplaySrv*>(yora_record_open(RECORD_BACK_DISPLAY));
        body(f);
        yora_record_close(RECORD_BACK_DISPLAY);
        ssd1320_wiring_detach();
    });
}

Frame filled(uint8_t v) { return Frame(kW * kH, v); }

// Pixels are stored row by row, one byte each: (159, 79) is byte 79 * 160 + 159 = 12799, the last
// one.
Frame with_pixel(size_t x, size_t y, uint8_t v) {
    Frame f = filled(0);
    f[y * kW + x] = v;
    return f;
}

// Brightness rises from 0 to 255 across a row and by one for each row down, wrapping at 256: the
// last pixel is (255 + 79) & 0xFF = 78. Rows and columns both vary, so a shifted picture shows up.
Frame gradient() {
    Frame f(kW * kH);
    for(size_t y = 0; y < kH; y++) {
        for(size_t x = 0; x < kW; x++) f[y * kW + x] = static_cast<uint8_t>((x * 255 / (kW - 1) + y) & 0xFF);
    }
    return f;
}

// The panel holds 4-bit levels, so only the upper nibble of each grey byte is compared. Mismatches
// are counted to give one failure for a frame instead of up to 12800.
void expect_shown(const Fixture& f, const Frame& frame, const char* name) {
    const auto levels = ssd1320_model_levels(f.panel);
    size_t wrong = 0;
    for(size_t p = 0; p < kW * kH; p++) wrong += levels[p] != frame[p] >> 4;
    EXPECT_EQ(wrong, 0u) << name;
}

}  // namespace

// The first pair, 0xFF and 0x10, gives F in the low nibble and 1 in the high one: 0x1F. 0x0F
// becoming 0 and 0x7F becoming 7 show that the lower bits are cut off, not rounded.
TEST(BackDisplay, PackingTakesTheUpperNibbleEvenPixelLow) {
    const uint8_t src[] = {0xFF, 0x10, 0x0F, 0xE0, 0x80, 0x7F};
    uint8_t dst[3] = {};
    buffer_l8_to_l4(dst, src, 6);
    EXPECT_EQ(dst[0], 0x1F);
    EXPECT_EQ(dst[1], 0xE0);
    EXPECT_EQ(dst[2], 0x78);
}

TEST(BackDisplay, FlushedFramesShowPixelForPixel) {
    with_service([](Fixture& f) {
        EXPECT_EQ(back_display_get_width(), kW);
        EXPECT_EQ(back_display_get_height(), kH);
        EXPECT_EQ(ssd1320_model_state(f.panel).contrast, 25) << "the service's contrast replaces the table's";
        const struct {
            const char* name;
            Frame frame;
        } cases[] = {
            {"white", filled(0xFF)},
            {"black", filled(0x00)},
            {"top left", with_pixel(0, 0, 0xFF)},
            {"top right", with_pixel(159, 0, 0xFF)},
            {"bottom left", with_pixel(0, 79, 0xFF)},
            {"bottom right", with_pixel(159, 79, 0xF0)},
            {"gradient", gradient()},
        };
        // Each frame gets its own pulse, so it is checked before the next one replaces it.
        for(const auto& c : cases) {
            back_display_draw(f.srv, c.frame.data());
            f.sync();
            expect_shown(f, c.frame, c.name);
        }
    });
}

TEST(BackDisplay, OnlyTheNewestFrameIsSentAndOnlyOnASyncPulse) {
    with_service([](Fixture& f) {
        // The baseline leaves out whatever start-up has already sent.
        const uint64_t at_start = f.data_bytes();
        f.sync();
        EXPECT_EQ(f.data_bytes(), at_start) << "a pulse with no new frame sends nothing";
        // The three differ in their upper nibbles, so the comparison below can tell which one was
        // sent.
        const Frame frames[] = {filled(0x10), filled(0x20), gradient()};
        for(const Frame& frame : frames) back_display_draw(f.srv, frame.data());
        yora_delay_ms(20);
        EXPECT_EQ(f.data_bytes(), at_start) << "nothing is sent before the pulse";
        f.sync();
        // 160 * 80 pixels at two to a byte make 6400 bytes.
        EXPECT_EQ(f.data_bytes(), at_start + 6400) << "one transfer for three frames";
        expect_shown(f, frames[2], "the third frame");
        // The frame was used up by the previous pulse, so another pulse must not send it again.
        f.sync();
        EXPECT_EQ(f.data_bytes(), at_start + 6400);
    });
}

TEST(BackDisplay, PropertySettersReachThePanelAndSleepCountsHolders) {
    with_service([](Fixture& f) {
        // The checks below read this reference again after each change, so they rely on the model
        // updating its state in place.
        const Ssd1320ModelState& s = ssd1320_model_state(f.panel);
        back_display_set_contrast(f.srv, {0x60});
        // Fifteen different values, so that the check of index 14 proves the last entry arrived in
        // its place.
        BackDisplayGammaTable table = {{3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45}};
        back_display_set_gamma_table(f.srv, &table);
        yora_delay_ms(2);
        EXPECT_EQ(s.contrast, 0x60);
        EXPECT_EQ(s.grey_table[14], 45);
        // Two requests to sleep need two releases: the display must stay off after the first and
        // come back after the second.
        back_display_sleep_mode(f.srv, true);
        back_display_sleep_mode(f.srv, true);
        yora_delay_ms(2);
        EXPECT_FALSE(s.display_on);
        back_display_sleep_mode(f.srv, false);
        yora_delay_ms(2);
        EXPECT_FALSE(s.display_on) << "one holder is left";
        back_display_sleep_mode(f.srv, false);
        yora_delay_ms(2);
        EXPECT_TRUE(s.display_on);
        EXPECT_TRUE(s.supply_on);
    });
}
