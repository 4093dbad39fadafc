// Calibration rows are packed: entries 0 and 1 and the last two as unsigned
// 16-bit little-endian voltages (mV), the entries between as signed 8-bit
// differences from the entry before. A row is percent_points + 4 bytes.
//
// File: "qrtbcal", version 0, then tolerance, current_range, percent_points,
// current_points (each 16-bit little-endian) and the rows, row 0 first. Row i
// serves currents near (i - h) x current_range / h mA, h = current_points / 2.
#include "power_bat_cal.h"

#include <stdlib.h>
#include <string.h>

#include <array>

#include "check.h"
#include "log.h"
#include "record.h"

// Estimates the battery level from voltage and current using packed voltage curves, one row per
// current bucket. The built-in rows are interpolated and packed at compile time, while a file
// supplies rows already in the same packed form, so one lookup serves both. The loader checks the
// layout that the lookup relies on, which does not check it again. A loaded calibration owns its
// rows and is released through the free function, which leaves the built-in one alone.
#define TAG "PowerSoc"

namespace {

constexpr char kSignature[7] = {'q', 'r', 't', 'b', 'c', 'a', 'l'};
constexpr uint8_t kVersion = 0;
// Seven signature bytes, one version byte and four 16-bit fields.
constexpr size_t kHeaderSize = 16;
// Two entries at each end of a row are stored whole, so with fewer than four the head and the tail
// would overlap.
constexpr uint16_t kMinPercentPoints = 4;

// Built-in: 21 levels (0, 5, ... 100 %), 21 buckets 300 mA apart over
// -3000..+3000 mA. Rows 0, 10 and 20 are measured; the rows between are
// interpolated, so every row rises with the level and, at one level, the
// voltage rises with the current.
constexpr size_t kPoints = 21;
constexpr size_t kRows = 21;
constexpr std::array<std::array<int, kPoints>, 3> kMeasured = {{
    {2643, 2738, 2849, 2956, 3034, 3094, 3141, 3190, 3239, 3288, 3336, 3384, 3419, 3472, 3512, 3560, 3609, 3649,
     3678, 3705, 3893},
    {3026, 3251, 3338, 3412, 3475, 3530, 3573, 3619, 3663, 3709, 3755, 3801, 3845, 3884, 3924, 3974, 4020, 4056,
     4076, 4094, 4173},
    {3433, 3737, 3787, 3807, 3833, 3859, 3885, 3904, 3925, 3950, 3980, 4008, 4032, 4053, 4077, 4104, 4133, 4151,
     4160, 4182, 4213},
}};

// Blends linearly between two measured rows, adding half the span to round to the nearest mV. Row
// 5, point 0 lies between 2643 and 3026: (383 x 5 + 5) / 10 = 192, giving 2835.
constexpr int crude_voltage(size_t row, size_t point) {
    // Row 20 stays with the upper pair and gets t = 10, which lands exactly on the last measured
    // row; row 10 gets t = 0 and is the middle one.
    const size_t lower = row < 10 ? 0 : 1;
    const int span = 10;
    const int t = static_cast<int>(row - lower * 10);
    const int a = kMeasured[lower][point];
    const int b = kMeasured[lower + 1][point];
    return a + ((b - a) * t + span / 2) / span;
}

constexpr size_t kRowBytes = kPoints + 4;

constexpr std::array<uint8_t, kRows * kRowBytes> pack_crude() {
    std::array<uint8_t, kRows * kRowBytes> out{};
    for(size_t r = 0; r < kRows; ++r) {
        uint8_t* row = out.data() + r * kRowBytes;
        auto put16 = [&](size_t at, int v) {
            row[at] = static_cast<uint8_t>(v & 0xFF);
            row[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
        };
        put16(0, crude_voltage(r, 0));
        put16(2, crude_voltage(r, 1));
        // The steps at the ends can be too big for a signed byte: row 20 rises 304 mV from entry 0
        // to 1, and row 0 rises 188 mV from entry 19 to 20. With 21 points the differences fill
        // bytes 4 to 20 and the tail starts at byte 21.
        for(size_t j = 2; j < kPoints - 2; ++j) {
            row[2 + j] = static_cast<uint8_t>(static_cast<int8_t>(crude_voltage(r, j) - crude_voltage(r, j - 1)));
        }
        put16(kPoints + 0, crude_voltage(r, kPoints - 2));
        put16(kPoints + 2, crude_voltage(r, kPoints - 1));
    }
    return out;
}

// Every difference must fit a signed byte.
constexpr bool crude_fits() {
    for(size_t r = 0; r < kRows; ++r) {
        for(size_t j = 2; j < kPoints - 2; ++j) {
            const int d = crude_voltage(r, j) - crude_voltage(r, j - 1);
            if(d < -128 || d > 127) return false;
        }
    }
    return true;
}
// A difference of 130 would be read back as -126, and the error would carry through the following
// entries up to the tail, so a change to the measured rows that does not fit must stop the build.
static_assert(crude_fits(), "built-in rows must pack");

constexpr std::array<uint8_t, kRows * kRowBytes> kCrudeCurves = pack_crude();

// The const_cast only suits the field's type, which loaded rows share. These rows are constant and
// must not be written, and is_in_flash keeps them from being freed.
PowerBatCalibration crude = {
    const_cast<uint8_t*>(kCrudeCurves.data()), kPoints, kRows, 3000, 10, true,
};

// Built byte by byte because 16-bit values can sit at odd offsets, as in the 25-byte built-in
// rows.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Entry j of a packed row; `previous` is entry j - 1 for the differences.
int32_t row_entry(const uint8_t* row, uint16_t points, uint16_t j, int32_t previous) {
    if(j < 2) return le16(row + 2 * j);
    if(j >= points - 2) return le16(row + points + 2 * (j - (points - 2)));
    // Needs the decoded entry before it, so a row has to be read in order from the start.
    return previous + static_cast<int8_t>(row[2 + j]);
}

// Nearest integer, halves away from zero.
int32_t round_half_away(float x) { return static_cast<int32_t>(x < 0 ? x - 0.5f : x + 0.5f); }

}  // namespace

extern "C" {

PowerBatCalibration* power_get_crude_calibration(void) { return &crude; }

// A failed check breaks out to the shared cleanup with result still null. Until the rows are
// handed to the result, curves owns them and the cleanup frees them.
PowerBatCalibration* power_load_bat_calibration_from(Storage* storage, const char* path) {
    yora_assert(path);
    File* file = storage_file_alloc(storage);
    uint8_t* curves = nullptr;
    PowerBatCalibration* result = nullptr;
    do {
        if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
            YORA_LOG_E(TAG, "Failed to open file: %s", path);
            break;
        }
        uint8_t header[kHeaderSize];
        if(storage_file_read(file, header, sizeof header) != sizeof header) {
            YORA_LOG_E(TAG, "Incomplete header: %s", path);
            break;
        }
        if(memcmp(header, kSignature, sizeof kSignature) != 0) {
            YORA_LOG_E(TAG, "Signature mismatch: %s", path);
            break;
        }
        if(header[7] != kVersion) {
            YORA_LOG_E(TAG, "Unsupported version: %s declares %hhu, we only support %d", path, header[7], kVersion);
            break;
        }
        const uint16_t tolerance = le16(header + 8);
        const uint16_t current_range = le16(header + 10);
        const uint16_t percent_points = le16(header + 12);
        const uint16_t current_points = le16(header + 14);
        // The lookup divides by current_range and needs at least one row to clamp to, so zeros are
        // refused here.
        if(current_range == 0 || percent_points < kMinPercentPoints || current_points == 0) {
            YORA_LOG_E(TAG, "Unusable curve layout: %s declares range %u mA, %u points, %u currents", path,
                       current_range, percent_points, current_points);
            break;
        }
        // Sized in 64 bits and held against the file before anything is allocated.
        const uint64_t curves_size = uint64_t(current_points) * (uint64_t(percent_points) + 4);
        const uint64_t file_size = storage_file_size(file);
        // The first test keeps the subtraction from wrapping below zero. A 21 by 21 layout needs
        // 21 x 25 = 525 bytes after the header; extra bytes at the end are ignored.
        if(file_size < kHeaderSize || curves_size > file_size - kHeaderSize) {
            YORA_LOG_E(TAG, "Incomplete curves: %s", path);
            break;
        }
        curves = static_cast<uint8_t*>(malloc(static_cast<size_t>(curves_size)));
        if(storage_file_read(file, curves, static_cast<size_t>(curves_size)) != curves_size) {
            YORA_LOG_E(TAG, "Incomplete curves: %s", path);
            break;
        }
        YORA_LOG_I(TAG, "Loaded cal: -%hdmA<=I<=%hdmA, Istep=%hdmA, %%step=%hd%%, tol=+/-%hd%%",
                   static_cast<int16_t>(current_range), static_cast<int16_t>(current_range),
                   static_cast<int16_t>(2 * current_range / current_points),
                   static_cast<int16_t>(100 / percent_points), static_cast<int16_t>(tolerance));
        result = static_cast<PowerBatCalibration*>(malloc(sizeof(PowerBatCalibration)));
        result->curves = curves;
        result->percent_points = percent_points;
        result->current_points = current_points;
        result->current_range = current_range;
        result->tolerance = tolerance;
        result->is_in_flash = false;
        // Ownership has moved to the result, so the free below must find null here.
        curves = nullptr;
    } while(false);
    free(curves);
    storage_file_close(file);
    storage_file_free(file);
    return result;
}

PowerBatCalibration* power_load_bat_calibration(const char* path) {
    yora_assert(path);
    auto* storage = static_cast<Storage*>(yora_record_open(RECORD_STORAGE));
    PowerBatCalibration* cal = power_load_bat_calibration_from(storage, path);
    yora_record_close(RECORD_STORAGE);
    return cal;
}

void power_free_bat_calibration(PowerBatCalibration* cal) {
    if(!cal || cal->is_in_flash) return;
    free(cal->curves);
    free(cal);
}

uint8_t power_get_battery_charge(const PowerBatCalibration* cal, uint16_t voltage_mv, int16_t current_ma) {
    yora_assert(cal);
    // Signed and wider than the argument, so that taking off 10 mV cannot wrap a very low reading.
    int32_t v = voltage_mv;
    const int32_t i = current_ma;
    if(i > 1) v -= 10;  // charging lifts the terminal voltage
    const int32_t h = cal->current_points / 2;
    // With 21 rows over 3000 mA, h is 10: 0 mA selects row 10, +400 mA gives 11.33 and row 11, and
    // -3000 mA gives row 0.
    int32_t bucket = round_half_away(static_cast<float>(h) + static_cast<float>(h) * (static_cast<float>(i) / cal->current_range));
    // Noted before clamping, for the trace log; currents beyond the range use the edge row. With
    // an even row count, +current_range itself falls one past the end and is clamped too.
    const bool out_of_range = bucket < 0 || bucket >= cal->current_points;
    if(bucket < 0) bucket = 0;
    if(bucket >= cal->current_points) bucket = cal->current_points - 1;

    const uint16_t points = cal->percent_points;
    const uint8_t* row = cal->curves + size_t(bucket) * (points + 4u);
    int32_t best_level = 0;
    int32_t best_d = INT32_MAX;
    int32_t entry = 0;
    for(uint16_t j = 0; j < points; ++j) {
        entry = row_entry(row, points, j, entry);
        const int32_t d = entry > v ? entry - v : v - entry;
        // The strict comparison keeps the lower level on a tie. At 0 mA, 3732 mV is 23 mV from
        // both 3709 (45 %) and 3755 (50 %), and gives 45.
        if(d < best_d) {
            best_d = d;
            // Dividing by points - 1 puts the last entry at exactly 100 %; levels between are
            // rounded down, so four points give 0, 33, 66 and 100.
            best_level = int32_t(j) * 100 / (points - 1);
        }
    }
    YORA_LOG_T(TAG, "%ldmV, %ldmA => %ld%% (%ld%%..%ld%%), Ibkt=%ld%s, \xCE\x94mV=%ld", long(v), long(i),
               long(best_level), long(best_level * (100 - cal->tolerance) / 100),
               long(best_level * (100 + cal->tolerance) / 100), long(bucket), out_of_range ? " (out of range)" : "",
               long(best_d));
    return static_cast<uint8_t>(best_level);
}

}  // extern "C"
