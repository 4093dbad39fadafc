// The back display's SSD1320 controller on SPI1: its initialisation table,
// the commands the back display service sends, and whole-frame writes of the
// 160 x 80 panel at 4 bits a pixel (6400 bytes, even pixel in the low nibble).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdbool.h>

#include "yora_hal_spi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SSD1320_WIDTH 160u
#define SSD1320_HEIGHT 80u
#define SSD1320_FRAME_BYTES (SSD1320_WIDTH * SSD1320_HEIGHT / 2u)

typedef struct {
    uint8_t data[15];
} SSD1320GrayscaleTable;

// Entries of a length byte n and n + 1 command bytes sent as one command;
// length 254 waits the next byte's milliseconds; 255 ends the table.
#define SSD1320_INIT_TABLE_SIZE 66u
extern const uint8_t display_init_table_ssd1320[SSD1320_INIT_TABLE_SIZE];

// Pins, initialisation table, cleared RAM, supply on, display on.
void ssd1320_init(void);
// A length byte above 15, or an entry running past `length`, is fatal.
void ssd1320_send_init_sequence(const uint8_t* table, size_t length);
// D/C low, the bus taken around the bytes (100 ms time-out each transfer).
void ssd1320_send_command(YoraHalSpiBusHandle* bus_handle, const uint8_t* bytes, size_t length);
// Every pixel of the panel's window to level 0.
void ssd1320_clear(void);
// One whole panel frame (SSD1320_FRAME_BYTES).
void ssd1320_draw(const uint8_t* buf);
// Sleep: supply off, then display off; wake: supply on, then display on.
void ssd1320_sleep_mode(bool sleep);
void ssd1320_set_contrast(uint8_t contrast);
void ssd1320_set_grayscale_table(const SSD1320GrayscaleTable* table);

#ifdef __cplusplus
}
#endif
