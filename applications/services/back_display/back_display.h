// The back display service "BackDisplaySrv" (record "back_display"): takes
// 8-bit grey frames of 160 x 80 from the GUI, packs them to 4 bits a pixel
// into a double buffer and sends the newest to the panel on its frame-sync
// pulse, so a transfer never tears the picture.
#pragma once
#include <stddef.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BACK_DISPLAY "back_display"

typedef struct BackDisplaySrv BackDisplaySrv;

typedef struct {
    uint8_t val;
} BackDisplayContrast;

typedef struct {
    uint8_t data[15];
} BackDisplayGammaTable;

int32_t back_display_srv(void* arg);

size_t back_display_get_width(void);
size_t back_display_get_height(void);

// The GUI's flush: packs the 12800-byte frame (one grey byte a pixel,
// row-major) and returns; the caller's buffer is free again at once. The
// panel gets the newest frame at its next frame-sync pulse.
void back_display_draw(BackDisplaySrv* srv, const uint8_t* data);

void back_display_set_contrast(BackDisplaySrv* srv, BackDisplayContrast contrast);
void back_display_set_gamma_table(BackDisplaySrv* srv, const BackDisplayGammaTable* table);
// Each true holds the panel asleep until a matching false.
void back_display_sleep_mode(BackDisplaySrv* srv, bool sleep);

// Packs `pixels` 8-bit greys into pixels / 2 bytes: pixel 2i in the low
// nibble of byte i, pixel 2i + 1 in its high nibble, each its upper 4 bits.
void buffer_l8_to_l4(uint8_t* dst, const uint8_t* src, size_t pixels);

#ifdef __cplusplus
}
#endif
