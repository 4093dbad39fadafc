// What the front display needs of the power service: its record, its events
// and whether the battery is ready.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

typedef struct Power Power;
typedef struct YoraPubSub YoraPubSub;

// Provided by the power service; weak so an image without it still links
// (the record then never appears and the service waits at its open).
__attribute__((weak)) YoraPubSub* power_get_pubsub(Power* power);
__attribute__((weak)) bool power_is_battery_ready(Power* power);

// A published power event starts with its one-byte type.
#define FRONT_DISPLAY_POWER_EVENT_BATTERY_PRESENT 7

#ifdef __cplusplus
}
#endif
