// Builds battery calibration files: the header and rows packed as the
// reader expects (two absolute voltages, signed byte differences, two
// absolute voltages), for tests and fuzz seeds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct BatCalFile {
    uint8_t version = 0;
    uint16_t tolerance = 5;
    uint16_t current_range = 1000;
    std::vector<std::vector<int>> rows;  // voltages in mV, one row per current bucket
    // Header fields that differ from the rows' shape (0: taken from the rows).
    uint16_t percent_points = 0;
    uint16_t current_points = 0;
};

inline std::string bat_cal_file_bytes(const BatCalFile& f) {
    std::string out("qrtbcal", 7);
    out += static_cast<char>(f.version);
    auto put16 = [&](int v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    const uint16_t points = f.percent_points ? f.percent_points : uint16_t(f.rows.empty() ? 0 : f.rows[0].size());
    const uint16_t currents = f.current_points ? f.current_points : uint16_t(f.rows.size());
    put16(f.tolerance);
    put16(f.current_range);
    put16(points);
    put16(currents);
    for(const auto& row : f.rows) {
        const size_t n = row.size();
        put16(row[0]);
        put16(row[1]);
        for(size_t j = 2; j + 2 < n; ++j) out += static_cast<char>(static_cast<int8_t>(row[j] - row[j - 1]));
        put16(row[n - 2]);
        put16(row[n - 1]);
    }
    return out;
}

// Differences between neighbours stay within a signed byte.
// Three buckets of seven levels (0, 16, 33, 50, 66, 83, 100 %), over -1..+1 A.
inline BatCalFile bat_cal_file_small() {
    BatCalFile f;
    f.rows = {{2900, 3200, 3300, 3400, 3500, 3600, 4000},
              {3000, 3300, 3400, 3500, 3600, 3700, 4150},
              {3100, 3400, 3500, 3600, 3700, 3800, 4200}};
    return f;
}
