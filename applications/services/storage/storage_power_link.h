// What the storage service needs of the power service: its record and the
// shutdown event, after which every file open for writing is synchronised.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

typedef struct Power Power;
typedef struct YoraPubSub YoraPubSub;

// Provided by the power service. Weak so that an image without that service
// still links: its record then never appears and the storage service waits
// at the open, before it would ever call this.
__attribute__((weak)) YoraPubSub* power_get_pubsub(Power* power);

// A published power event starts with its one-byte type; this is the type
// that announces the device is about to lose power.
#define STORAGE_POWER_EVENT_SHUTDOWN 11

#ifdef __cplusplus
}
#endif
