// The real-time clock: calendar time on the 32.768 kHz LSE for file
// timestamps. Read and set from threads only, never from an interrupt.
#pragma once
#include <stdint.h>

#include "datetime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    DateTime dt;
    uint16_t millis;
} DateTimeMs;

// Before the scheduler: selects the LSE as the RTC's clock (resetting the
// backup domain once, on a chip whose RTC never ran) and clocks the RTC.
void yora_hal_rtc_init_early(void);
// The RTC's bus clock off again (the calendar keeps running).
void yora_hal_rtc_deinit_early(void);
// 24-hour calendar at 1 Hz with 1/256 s sub-seconds; a clock never set up
// starts at 2026-01-01 00:00:00.000.
void yora_hal_rtc_init(void);
// Waits up to 1 s for the calendar to be synchronised; fatal after that.
DateTimeMs yora_hal_rtc_get_datetime(void);
// Years 2000 to 2099. A dayofweek outside 1..7 is taken from the date.
void yora_hal_rtc_set_datetime(const DateTimeMs* datetime);
// Seconds since 1970.
uint32_t yora_hal_rtc_get_timestamp(void);

#ifdef __cplusplus
}
#endif
