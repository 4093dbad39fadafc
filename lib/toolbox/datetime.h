// Calendar dates and seconds since 1970-01-01 00:00:00 (no time zone).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint16_t year;
    uint8_t month;      // 1..12
    uint8_t dayofmonth; // 1..31
    uint8_t dayofweek;  // 1 Monday .. 7 Sunday
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} DateTime;

bool datetime_is_leap_year(uint16_t year);
uint16_t datetime_get_days_per_year(uint16_t year);
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);

// Fields are taken as they stand; dayofweek is not read; years before 1970
// count no years.
int64_t datetime_datetime_to_timestamp(const DateTime* datetime);

// Timestamps are expected to be non-negative.
DateTime datetime_timestamp_to_datetime(int64_t timestamp);

#ifdef __cplusplus
}
#endif
