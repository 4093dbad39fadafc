// The front display's driver chain over OCTOSPI1: chip set-up, the encoded
// frame buffer, uploads in step with the scan, and the ten start-up frames
// after which the scan output goes on and every finished upload is reported.
#pragma once
#include <stdint.h>

#include "front_display_encoding.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*FrontDisplayCallback)(void* context);

// Builds the tables, sets up OCTOSPI1 and its DMA, configures the chips and
// sends one empty frame, waiting (bounded) for its end. The init frame is
// sent at once: its upload cannot wait for a scan that is not running yet.
void front_display_driver_init(uint8_t brightness);
void front_display_driver_deinit(void);
// Sends empty frames every 5 ms until ten start-up transfers have ended.
void front_display_driver_start(void);
// Encodes the frame and starts its upload at the next scan sync.
void front_display_driver_send_frame(const uint8_t* frame);
void front_display_driver_set_brightness(uint8_t brightness);
// Called in interrupt context for every upload after the start-up ones.
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context);
// Scan interrupt: the vsync byte, for the first ten uploads only.
void front_display_driver_vsync_trig(void);
// Scan interrupt: enables the loaded frame DMA.
void front_display_driver_send_buf_start(void);
// Start-up transfers ended so far (stops counting at 11).
uint32_t front_display_driver_refresh_count(void);

#ifdef __cplusplus
}
#endif
