/*
 * Drives the back panel over one SPI bus handle, a D/C pin and a supply-enable pin. Bytes go out
 * either as commands with D/C low, through ssd1320_send_command, or as pixel data with D/C high,
 * through write_frame, which sends the address window first. ssd1320_init has to run before the
 * rest, since it sets up both pins and plays the initialisation table. No copy of the frame, the
 * contrast or the sleep state is kept here.
 */
#include "ssd1320.h"

#include "check.h"
#include "kernel.h"
#include "yora_hal_gpio.h"

namespace {

YoraHalSpiBusHandle* const kBus = &yora_hal_spi_bus_handle_back_display;
constexpr uint32_t kTimeoutMs = 100;
constexpr uint8_t kEntryWait = 254;
constexpr uint8_t kEntryEnd = 255;
constexpr uint8_t kEntryLengthMax = 15;

// Column addresses count two pixels; rows run the controller's whole RAM so
// the pointer never wraps inside one frame.
constexpr uint8_t kWindow[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};
constexpr uint8_t kClearBlock[32] = {};

void dc(bool data) { yora_hal_gpio_write(&gpio_back_display_dc, data); }

void supply(bool on) { yora_hal_gpio_write(&gpio_back_display_vcc_en, on); }

void send_one(uint8_t byte) { ssd1320_send_command(kBus, &byte, 1); }

// The window, then `blocks` runs of data from `next`.
template <typename Next>
void write_frame(Next next, size_t blocks) {
    // The bus stays taken from the window to the last run, so no other holder's transfer can land
    // between them.
    yora_hal_spi_acquire(kBus);
    dc(false);
    // Sending the window again puts the write pointer back at the first column and row. A frame
    // fills only 80 of the window's 160 rows: 6400 bytes at 80 bytes a row.
    yora_hal_spi_bus_tx(kBus, kWindow, sizeof(kWindow), kTimeoutMs);
    dc(true);
    for(size_t i = 0; i < blocks; i++) {
        const auto [bytes, size] = next(i);
        yora_hal_spi_bus_tx(kBus, bytes, size, kTimeoutMs);
    }
    yora_hal_spi_release(kBus);
}

}  // namespace

extern "C" {

const uint8_t display_init_table_ssd1320[SSD1320_INIT_TABLE_SIZE] = {
    0, 0xAE,              // display off
    1, 0xD5, 0x22,        // clock divider / oscillator
    1, 0xA8, 0x4F,        // multiplex ratio: 80 rows
    1, 0xD3, 0x78,        // display offset
    1, 0xA2, 0x00,        // start line
    0, 0xA1,              // segment remap
    0, 0xC0,              // COM scan direction
    1, 0xDA, 0x32,        // pin configuration
    1, 0x81, 0x27,        // contrast
    1, 0xBC, 0x0C,        // pre-charge voltage
    1, 0xD9, 0x62,        // pre-charge period
    1, 0xDB, 0x30,        // VCOMH level
    1, 0xAD, 0x10,        // reference current
    3, 0xD8, 0xD5, 0xF0, 0x21,
    15, 0xBE, 0x02, 0x04, 0x07, 0x0A, 0x0E, 0x12, 0x16, 0x1B, 0x1F, 0x24, 0x29, 0x2F, 0x34, 0x3A, 0x3F,
    1, 0x20, 0x00,        // horizontal addressing
    0, 0xA4,              // display from RAM
    0, 0xA6,              // not inverted
    kEntryEnd,
};

void ssd1320_send_command(YoraHalSpiBusHandle* bus_handle, const uint8_t* bytes, size_t length) {
    yora_assert(bus_handle && bytes);
    dc(false);
    yora_hal_spi_acquire(bus_handle);
    yora_hal_spi_bus_tx(bus_handle, bytes, length, kTimeoutMs);
    yora_hal_spi_release(bus_handle);
}

void ssd1320_send_init_sequence(const uint8_t* table, size_t length) {
    yora_assert(table);
    size_t i = 0;
    while(i < length && table[i] != kEntryEnd) {
        const uint8_t n = table[i];
        // The wait and end markers are both above kEntryLengthMax, so they have to be recognised
        // before the length check below.
        if(n == kEntryWait) {
            yora_check(i + 1 < length);
            yora_delay_ms(table[i + 1]);
            i += 2;
            continue;
        }
        yora_check(n <= kEntryLengthMax);
        // An entry takes n + 2 bytes with its length byte: 1, 0xD5, 0x22 has n = 1, sends two
        // bytes and moves i on by 3.
        yora_check(i + 1 + n + 1 <= length);
        ssd1320_send_command(kBus, table + i + 1, n + 1u);
        i += n + 2u;
    }
}

void ssd1320_init(void) {
    yora_hal_gpio_init_simple(&gpio_back_display_vcc_en, GpioModeOutputPushPull);
    supply(false);
    dc(true);
    yora_hal_gpio_init(&gpio_back_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedVeryHigh);
    yora_delay_ms(1);
    ssd1320_send_init_sequence(display_init_table_ssd1320, sizeof(display_init_table_ssd1320));
    // The RAM is cleared while the display is still off, so it does not light up showing leftover
    // contents.
    ssd1320_clear();
    supply(true);
    yora_delay_ms(5);
    ssd1320_sleep_mode(false);
    yora_delay_ms(10);
}

void ssd1320_clear(void) {
    struct Run {
        const uint8_t* bytes;
        size_t size;
    };
    // The index is ignored: the same 32 zero bytes go out 200 times, which saves a 6400-byte
    // buffer.
    write_frame([](size_t) { return Run{kClearBlock, sizeof(kClearBlock)}; }, SSD1320_FRAME_BYTES / sizeof(kClearBlock));
}

void ssd1320_draw(const uint8_t* buf) {
    yora_assert(buf);
    struct Run {
        const uint8_t* bytes;
        size_t size;
    };
    write_frame([buf](size_t) { return Run{buf, SSD1320_FRAME_BYTES}; }, 1);
}

void ssd1320_sleep_mode(bool sleep) {
    if(sleep) {
        supply(false);
        send_one(0xAE);
    } else {
        supply(true);
        send_one(0xAF);
    }
}

void ssd1320_set_contrast(uint8_t contrast) {
    // Replaces the 0x27 from the initialisation table; another ssd1320_init brings that value
    // back.
    const uint8_t bytes[] = {0x81, contrast};
    ssd1320_send_command(kBus, bytes, sizeof(bytes));
}

void ssd1320_set_grayscale_table(const SSD1320GrayscaleTable* table) {
    yora_assert(table);
    // The command byte and its 15 levels go out as one 16-byte transfer, like the table's own 0xBE
    // entry, whose levels they replace.
    uint8_t bytes[1 + sizeof(table->data)] = {0xBE};
    for(size_t i = 0; i < sizeof(table->data); i++) bytes[1 + i] = table->data[i];
    ssd1320_send_command(kBus, bytes, sizeof(bytes));
}

}  // extern "C"
