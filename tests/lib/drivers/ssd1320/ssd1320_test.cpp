// The SSD1320 driver against the panel model on SPI1: what reaches the
// controller, byte for byte, and what the glass then shows.
#include <gtest/gtest.h>

#include <vector>

#include "chip_gpio_host.h"
#include "chip_spi_host.h"
#include "device_run.h"
#include "ssd1320.h"
#include "ssd1320_wiring.h"
#include "yora_hal_spi.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs `body` with the panel wired (no frame-sync pulses of its own).
template <typename Body>
DeviceRun with_panel(Body body, SimKernelEnd expect = SimKernelEndHalted) {
    // The run's expected ending is an option: a body that should stop the system passes
    // SimKernelEndRestarted, while other bodies must end halted.
    DeviceRunOptions options;
    options.expect = expect;
    return device_run([&] {
        // The resets come before the HAL starts and the panel is attached, so they cannot undo
        // either. Teardown runs in reverse, taking the panel off before the bus closes.
        chip_spi_host_reset();
        chip_gpio_host_reset();
        yora_hal_spi_init_early();
        Ssd1320Model* panel = ssd1320_wiring_attach({[](bool) {}});
        body(panel);
        ssd1320_wiring_detach();
        yora_hal_spi_deinit_early();
    }, options);
}

}  // namespace

TEST(Ssd1320, InitSendsTheTableThenClearsAndWakesThePanel) {
    // The table as the controller must receive it, one command a row.
    const std::vector<Bytes> table = {
        {0xAE}, {0xD5, 0x22}, {0xA8, 0x4F}, {0xD3, 0x78}, {0xA2, 0x00}, {0xA1}, {0xC0}, {0xDA, 0x32},
        {0x81, 0x27}, {0xBC, 0x0C}, {0xD9, 0x62}, {0xDB, 0x30}, {0xAD, 0x10}, {0xD8, 0xD5, 0xF0, 0x21},
        {0xBE, 0x02, 0x04, 0x07, 0x0A, 0x0E, 0x12, 0x16, 0x1B, 0x1F, 0x24, 0x29, 0x2F, 0x34, 0x3A, 0x3F},
        {0x20, 0x00}, {0xA4}, {0xA6},
    };
    // Flattens the rows into the driver's table format: argument count, command, arguments, with
    // 0xFF as the end mark. {0xAE} becomes 00 AE, and {0xD5, 0x22} becomes 01 D5 22.
    Bytes encoded;
    for(const Bytes& c : table) {
        encoded.push_back(static_cast<uint8_t>(c.size() - 1));
        encoded.insert(encoded.end(), c.begin(), c.end());
    }
    encoded.push_back(0xFF);
    ASSERT_EQ(encoded.size(), SSD1320_INIT_TABLE_SIZE);
    EXPECT_EQ(Bytes(display_init_table_ssd1320, display_init_table_ssd1320 + SSD1320_INIT_TABLE_SIZE), encoded);

    with_panel([&](Ssd1320Model* panel) {
        ssd1320_init();
        const Ssd1320ModelState& s = ssd1320_model_state(panel);
        std::vector<Bytes> expect = table;
        expect.push_back({0x21, 0x00, 0x4F});  // the clear's window
        expect.push_back({0x22, 0x00, 0x9F});
        expect.push_back({0xAF});
        EXPECT_EQ(s.command_log, expect);
        // The 18 table rows take log entries 0 to 17 and the two window commands 18 and 19. Index
        // table.size() + 1 is therefore entry 19, the last command before the pixel data.
        EXPECT_EQ(s.data_after[table.size() + 1], SSD1320_FRAME_BYTES) << "the clear fills one frame";
        EXPECT_TRUE(s.display_on);
        EXPECT_TRUE(s.supply_on);
        EXPECT_TRUE(s.unknown.empty());
    });
}

TEST(Ssd1320, MalformedInitTablesAreFatal) {
    // The entry has all 16 arguments it announces and an end mark, so only its length can be
    // refused. The longest row of the real table has 15.
    const Bytes long_entry = {16, 0xBE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0xFF};
    // The count promises two arguments, but the table stops after one.
    const Bytes past_end = {2, 0x81, 0x27};
    // A wait entry needs a second byte for its duration, and here the table ends first.
    const Bytes wait_past_end = {254};
    // A failed check ends the simulated run, so each bad table gets a run of its own.
    for(const Bytes* table : {&long_entry, &past_end, &wait_past_end}) {
        DeviceRun run = with_panel([&](Ssd1320Model*) { ssd1320_send_init_sequence(table->data(), table->size()); },
                                   SimKernelEndRestarted);
        EXPECT_NE(run.crash().find("yora_check failed"), std::string::npos) << run.log;
    }
    // A wait entry waits; an entry may end exactly at the table's end.
    const Bytes fine = {254, 3, 1, 0x81, 0x30};
    with_panel([&](Ssd1320Model* panel) {
        const SimTimeNs start = sim_time_now_ns();
        ssd1320_send_init_sequence(fine.data(), fine.size());
        EXPECT_GE(sim_time_now_ns() - start, 3'000'000u);
        EXPECT_EQ(ssd1320_model_state(panel).contrast, 0x30);
    });
}

TEST(Ssd1320, DrawPutsTheFrameOnTheGlassAndSettersReachTheController) {
    with_panel([](Ssd1320Model* panel) {
        ssd1320_init();
        uint8_t frame[SSD1320_FRAME_BYTES];
        // Makes every 80-byte row different. One row further adds 80 * 7 + 1 = 561, which is 49
        // modulo 256, and as 49 is odd no two rows match within 256 rows. A misplaced row
        // therefore shows.
        for(size_t i = 0; i < sizeof(frame); i++) frame[i] = static_cast<uint8_t>(i * 7 + i / 80);
        const uint64_t before = chip_spi_host_bytes_sent(ChipSpi1);
        const SimTimeNs start = sim_time_now_ns();
        ssd1320_draw(frame);
        const SimTimeNs took = sim_time_now_ns() - start;
        // The 6 bytes beyond the frame equal two three-byte window commands, like those the clear
        // sends during init.
        EXPECT_EQ(chip_spi_host_bytes_sent(ChipSpi1) - before, SSD1320_FRAME_BYTES + 6);
        // 8 bits at 80 MHz a byte: the wire's time, and not much more.
        EXPECT_GE(took, (SSD1320_FRAME_BYTES + 6) * 100u);
        EXPECT_LE(took, (SSD1320_FRAME_BYTES + 6) * 100u * 3 / 2);
        const auto levels = ssd1320_model_levels(panel);
        for(size_t p = 0; p < levels.size(); p++) {
            const uint8_t byte = frame[p / 2];
            // The even pixel is in the low half of the byte and the odd one in the high half.
            // frame[3] is 21, or 0x15, so pixel 6 has level 5 and pixel 7 level 1.
            ASSERT_EQ(levels[p], (p & 1) ? byte >> 4 : byte & 0x0F) << "pixel " << p;
        }
        ssd1320_set_contrast(0x55);
        SSD1320GrayscaleTable table = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
        ssd1320_set_grayscale_table(&table);
        // A reference, not a copy: the sleep checks below read the state through it after later
        // commands have changed the model.
        const Ssd1320ModelState& s = ssd1320_model_state(panel);
        EXPECT_EQ(s.contrast, 0x55);
        // The last of the 15 entries, which shows that the whole table arrived.
        EXPECT_EQ(s.grey_table[14], 15);
        ssd1320_sleep_mode(true);
        EXPECT_FALSE(s.display_on);
        EXPECT_FALSE(s.supply_on);
        ssd1320_sleep_mode(false);
        EXPECT_TRUE(s.display_on);
        EXPECT_TRUE(s.supply_on);
    });
}
