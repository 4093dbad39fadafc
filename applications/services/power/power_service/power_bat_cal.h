// Battery level from voltage and current: for each current bucket, a curve of
// the battery voltage at evenly spaced levels; the nearest voltage on the
// bucket's curve gives the level. A built-in calibration is used until a
// calibration file replaces it.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t* curves;          // packed rows (see power_bat_cal.cpp); owned unless is_in_flash
    uint16_t percent_points;  // entries per curve, at least 4
    uint16_t current_points;  // rows, at least 1
    uint16_t current_range;   // mA, at least 1: rows cover -range..+range
    uint16_t tolerance;       // percent, reported in the trace log only
    bool is_in_flash;
} PowerBatCalibration;

#define POWER_BAT_CAL_PATH "/bkp/recovery/resources/power/factory.bat_cal"

// The built-in calibration: constant, never freed.
PowerBatCalibration* power_get_crude_calibration(void);
// Loads a calibration file through the "storage" record; null (and the
// reason logged) when it cannot be used.
PowerBatCalibration* power_load_bat_calibration(const char* path);
// The same from a storage the caller holds.
PowerBatCalibration* power_load_bat_calibration_from(Storage* storage, const char* path);
// Frees a loaded calibration; the built-in one is left alone.
void power_free_bat_calibration(PowerBatCalibration* cal);

// Level in percent, 0..100.
uint8_t power_get_battery_charge(const PowerBatCalibration* cal, uint16_t voltage_mv, int16_t current_ma);

#ifdef __cplusplus
}
#endif
