// Where the storage service takes the time of a change from: the RTC.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Seconds since 1970.
uint32_t storage_clock_timestamp(void);

// Provided by the board's RTC; a build without one links a default that reports 0.
uint32_t yora_hal_rtc_get_timestamp(void);

#ifdef __cplusplus
}
#endif
