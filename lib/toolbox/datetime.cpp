/*
 * Converts between calendar fields and seconds since 1970 by counting whole years, then whole
 * months, then days. Both directions use the same year and month lengths, so one undoes the other
 * for valid dates from 1970 on. The weekday follows from the date alone and is filled in only when
 * going from seconds to fields.
 */
#include "datetime.h"

#include "yora_core.h"

namespace {

constexpr uint16_t kDaysPerYear[2] = {365, 366};
constexpr uint8_t kDaysPerMonth[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};
constexpr uint8_t kSakamotoMonthOffset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
constexpr uint16_t kEpochYear = 1970;
constexpr uint32_t kSecondsPerDay = 86400;

uint8_t day_of_week(uint16_t year, uint8_t month, uint8_t day) {
    // January and February count with the year before, so a leap day falls at the end of its year.
    // For 2024-03-01: 1 + 2024 + 506 - 20 + 5 + 2 = 2518, and 2518 % 7 = 5, Friday.
    const int y = month < 3 ? year - 1 : year;
    const int dow = (day + y + y / 4 - y / 100 + y / 400 + kSakamotoMonthOffset[month - 1]) % 7;
    return static_cast<uint8_t>(dow == 0 ? 7 : dow);
}

}  // namespace

bool datetime_is_leap_year(uint16_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint16_t datetime_get_days_per_year(uint16_t year) {
    return kDaysPerYear[datetime_is_leap_year(year) ? 1 : 0];
}

uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month) {
    yora_check(month >= 1 && month <= 12);
    return kDaysPerMonth[leap_year ? 1 : 0][month - 1];
}

int64_t datetime_datetime_to_timestamp(const DateTime* datetime) {
    yora_check(datetime);
    int64_t days = 0;
    for (uint16_t year = kEpochYear; year < datetime->year; year++) {
        days += datetime_get_days_per_year(year);
    }
    const bool leap = datetime_is_leap_year(datetime->year);
    // The bound of 12 keeps a larger month from tripping the check in datetime_get_days_per_month;
    // such a month counts the whole year.
    for (uint8_t month = 1; month < datetime->month && month <= 12; month++) {
        days += datetime_get_days_per_month(leap, month);
    }
    // 2000-03-01 has 10957 days from the years and 60 from January and February: 11017 days, or
    // 951868800 seconds.
    days += datetime->dayofmonth - 1;
    return days * kSecondsPerDay + datetime->hour * 3600 + datetime->minute * 60 + datetime->second;
}

DateTime datetime_timestamp_to_datetime(int64_t timestamp) {
    DateTime dt = {};
    int64_t days = timestamp / kSecondsPerDay;
    const int64_t seconds = timestamp % kSecondsPerDay;
    dt.year = kEpochYear;
    while (days >= datetime_get_days_per_year(dt.year)) {
        days -= datetime_get_days_per_year(dt.year);
        dt.year++;
    }
    const bool leap = datetime_is_leap_year(dt.year);
    dt.month = 1;
    // days is below the length of the year here, so the loop stops by December.
    while (days >= datetime_get_days_per_month(leap, dt.month)) {
        days -= datetime_get_days_per_month(leap, dt.month);
        dt.month++;
    }
    dt.dayofmonth = static_cast<uint8_t>(days + 1);
    dt.hour = static_cast<uint8_t>(seconds / 3600);
    dt.minute = static_cast<uint8_t>(seconds % 3600 / 60);
    dt.second = static_cast<uint8_t>(seconds % 60);
    dt.dayofweek = day_of_week(dt.year, dt.month, dt.dayofmonth);
    return dt;
}
