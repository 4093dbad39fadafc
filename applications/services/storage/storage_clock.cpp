/*
 * Reads the RTC afresh on each call and keeps no copy.
 */
#include "storage_clock.h"

uint32_t storage_clock_timestamp(void) {
    return yora_hal_rtc_get_timestamp();
}
