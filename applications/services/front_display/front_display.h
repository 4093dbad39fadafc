// The front display service "FrontDisplaySrv" (record "front_display"): owns
// the LED matrix's last frame, brightness, blanking and power state, and
// serialises all work on its event loop. The GUI's flush hands it whole
// 72 x 16 RGB888 frames through front_display_draw.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "front_display_encoding.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FRONT_DISPLAY "front_display"

typedef struct FrontDisplaySrv FrontDisplaySrv;

typedef struct {
    uint8_t val;  // 0..100; more counts as 100
} FrontDisplayBrightness;

typedef enum {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeBlanking = 3,
    FrontDisplayMessageTypeSleep = 4,
    FrontDisplayMessageTypeOn = 5,
    FrontDisplayMessageTypeOff = 6,
    FrontDisplayMessageTypeBatteryReady = 7,
} FrontDisplayMessageType;

int32_t front_display_srv(void* arg);

// Returns once the service has copied the frame (3456 bytes), not once it
// is shown; while blanked the frame is dropped.
void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer);
void front_display_set_brightness(FrontDisplaySrv* srv, FrontDisplayBrightness brightness);
void front_display_set_blanked(FrontDisplaySrv* srv, bool blanked);
void front_display_sleep_mode(FrontDisplaySrv* srv, bool sleep);

#ifdef __cplusplus
}
#endif
