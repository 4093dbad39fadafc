// Battery level lookups on the built-in calibration and on loaded files, and
// every way a calibration file is refused, each with its log line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "bat_cal_file.h"
#include "on_device.h"
#include "power_bat_cal.h"

namespace {

struct Lookup {
    uint16_t mv;
    int16_t ma;
    uint8_t level;
    const char* trace;  // a piece of the trace line, or null
};

// Gives each test a host directory that the device sees as /ext: a file written with
// put("good.bat_cal", ...) is loaded as "/ext/good.bat_cal".
class PowerBatCal : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's files.
        root_ = std::filesystem::temp_directory_path() /
                ("bat_cal_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(root_);
        HostDirStorageConfig config;
        config.root = root_.string();
        on_device_storage(config);
        // Throws away what has been logged so far, so a test looks only at its own lines.
        on_device_take_log();
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    void put(const std::string& name, const std::string& bytes) {
        // Binary mode, because the calibration bytes must reach the disk without any newline
        // translation.
        FILE* f = std::fopen((root_ / name).c_str(), "wb");
        // A failed ASSERT leaves only this helper; the calling test goes on and fails later at its
        // own checks.
        ASSERT_TRUE(f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    std::filesystem::path root_;
};

}  // namespace

TEST_F(PowerBatCal, BuiltInLookups) {
    // At 0 mA the levels 50 and 55 sit at 3755 and 3801 mV. 3788 is nearer to 3801 and gives 55;
    // corrected to 3778 it is 23 mV from both, and the tie goes to 50. Ibkt is the row for the
    // current: 0 at -3000 mA, 10 at 0 and 20 at 3000, with currents beyond the range held at the
    // end row.
    const Lookup cases[] = {
        {3755, 0, 50, "3755mV, 0mA => 50% (45%..55%), Ibkt=10, "},
        {3336, -3000, 50, "Ibkt=0, "},
        {3788, 1, 55, "3788mV, 1mA"},            // 1 mA is not charging: no correction
        {3788, 2, 50, "3778mV, 2mA"},            // 2 mA is: 10 mV less, a tie, the lower level wins
        {3336, -4000, 50, "Ibkt=0 (out of range)"},
        {3980, 3000, 50, "Ibkt=20, "},
        {2000, 0, 0, nullptr},
        {4500, 0, 100, nullptr},
        {5, 100, 0, "-5mV, 100mA"},               // the charging correction goes below zero, not round
    };
    for(const Lookup& c : cases) {
        // No level reaches 255, so a lookup that never ran cannot pass for a result.
        uint8_t level = 255;
        on_device_run([&] { level = power_get_battery_charge(power_get_crude_calibration(), c.mv, c.ma); });
        const auto log = on_device_take_log();
        EXPECT_EQ(level, c.level) << c.mv << " mV " << c.ma << " mA";
        if(c.trace) EXPECT_TRUE(on_device_logged(log, c.trace)) << c.trace << "\n" << (log.empty() ? "" : log.back());
    }
}

// Every built-in row rises with the level, and at one level the voltage rises
// with the current; the three measured rows come out as measured.
TEST_F(PowerBatCal, BuiltInTableHasTheMeasuredShape) {
    on_device_run([&] {
        const PowerBatCalibration* cal = power_get_crude_calibration();
        EXPECT_EQ(cal->percent_points, 21);
        EXPECT_EQ(cal->current_points, 21);
        EXPECT_EQ(cal->current_range, 3000);
        EXPECT_TRUE(cal->is_in_flash);
        // Each level's own voltage, looked up at that row's current, gives the level back.
        const int row10[21] = {3026, 3251, 3338, 3412, 3475, 3530, 3573, 3619, 3663, 3709, 3755,
                               3801, 3845, 3884, 3924, 3974, 4020, 4056, 4076, 4094, 4173};
        // 21 points cover 0 to 100 % in steps of 5, so entry j stands for j * 5 percent.
        for(int j = 0; j < 21; ++j) EXPECT_EQ(power_get_battery_charge(cal, row10[j], 0), j * 5);
        for(int row = 0; row < 21; ++row) {
            // 21 rows span -3000 to 3000 mA in steps of 300, so row 0 is -3000, row 10 is 0 and
            // row 20 is 3000.
            const int16_t ma = static_cast<int16_t>((row - 10) * 300);
            uint8_t last = 0;
            for(int mv = 2500; mv <= 4300; mv += 5) {
                // Adds back the 10 mV that the lookup takes off above 1 mA, so every row is swept
                // over the same corrected voltages: at 300 mA, 2500 is passed as 2510.
                const uint8_t level = power_get_battery_charge(cal, mv + (ma > 1 ? 10 : 0), ma);
                EXPECT_GE(level, last) << "row " << row << " at " << mv;
                last = level;
            }
            // Higher currents need a higher voltage for the same level.
            if(row > 0) {
                EXPECT_LE(power_get_battery_charge(cal, 3800, ma), power_get_battery_charge(cal, 3800, ma - 300));
            }
        }
    });
}

TEST_F(PowerBatCal, LoadedFileServesLookupsUpToAFullHundred) {
    put("good.bat_cal", bat_cal_file_bytes(bat_cal_file_small()));
    PowerBatCalibration* cal = nullptr;
    // Copied out of the device run, because the calibration is freed inside it. If the load fails,
    // the ASSERT leaves only the lambda and these stay 0, which the checks at the end then report.
    uint8_t top = 0, middle = 0, low_bucket = 0;
    on_device_run([&] {
        cal = power_load_bat_calibration("/ext/good.bat_cal");
        ASSERT_TRUE(cal);
        top = power_get_battery_charge(cal, 4150, 0);
        middle = power_get_battery_charge(cal, 3500, 0);
        // At the lower end of the file's current range, 3400 mV gives the same 50 % that 3500 mV
        // gives at 0 mA.
        low_bucket = power_get_battery_charge(cal, 3400, -1000);
        EXPECT_FALSE(cal->is_in_flash);
        power_free_bat_calibration(cal);
    });
    const auto log = on_device_take_log();
    // The steps agree with a division by the number of points, truncated: 2000 mA over 3 currents
    // is 666, and 100 % over 7 points is 14.
    EXPECT_TRUE(on_device_logged(log, "I [PowerSoc] Loaded cal: -1000mA<=I<=1000mA, Istep=666mA, %step=14%, tol=+/-5%"))
        << (log.empty() ? "" : log.front());
    EXPECT_EQ(top, 100);
    EXPECT_EQ(middle, 50);
    EXPECT_EQ(low_bucket, 50);
}

// With 100 points the top entry is 99 x 100 / 99: exactly 100, where
// 99 x (100.0f / 99) truncates to 99.
TEST_F(PowerBatCal, TopEntryOfAHundredPointCurveIsAFullHundred) {
    BatCalFile file;
    file.rows.push_back({});
    // A single current row running from 3000 to 3990 mV, so entry j lies at exactly 3000 + 10 * j.
    // The 4500 mV looked up below is past the end and lands on the top entry.
    for(int j = 0; j < 100; ++j) file.rows[0].push_back(3000 + 10 * j);
    put("hundred.bat_cal", bat_cal_file_bytes(file));
    uint8_t top = 0, middle = 0;
    on_device_run([&] {
        PowerBatCalibration* cal = power_load_bat_calibration("/ext/hundred.bat_cal");
        ASSERT_TRUE(cal);
        top = power_get_battery_charge(cal, 4500, 0);
        middle = power_get_battery_charge(cal, 3000 + 10 * 69, 0);
        power_free_bat_calibration(cal);
    });
    EXPECT_EQ(top, 100);
    // Entry 69 is 6900 / 99, which integer division cuts to 69.
    EXPECT_EQ(middle, 69 * 100 / 99);
}

TEST_F(PowerBatCal, BadFilesAreRefusedWithTheirReason) {
    struct Bad {
        const char* name;
        std::string bytes;
        const char* line;
    };
    const std::string good = bat_cal_file_bytes(bat_cal_file_small());
    // Starts from a fresh good file and applies one change, so a case is refused for that change
    // and not for what another case left behind.
    auto with = [&](auto change) {
        BatCalFile f = bat_cal_file_small();
        change(f);
        return bat_cal_file_bytes(f);
    };
    std::string bad_signature = good;
    bad_signature[0] = 'Q';
    // 65535 x (65535 + 4) wraps to 131069 in 32 bits: a file that long must not pass.
    std::string wraps = with([](BatCalFile& f) {
        f.percent_points = 65535;
        f.current_points = 65535;
    });
    // 16 bytes of header, then exactly the length that the wrapped product would ask for. A size
    // check done in 32 bits would find this file complete.
    wraps.resize(16 + 131069, '\0');
    const Bad cases[] = {
        {"short.bat_cal", good.substr(0, 15), "E [PowerSoc] Incomplete header: /ext/short.bat_cal"},
        {"sig.bat_cal", bad_signature, "E [PowerSoc] Signature mismatch: /ext/sig.bat_cal"},
        {"ver.bat_cal", with([](BatCalFile& f) { f.version = 1; }),
         "E [PowerSoc] Unsupported version: /ext/ver.bat_cal declares 1, we only support 0"},
        {"cut.bat_cal", good.substr(0, good.size() - 1), "E [PowerSoc] Incomplete curves: /ext/cut.bat_cal"},
        {"range.bat_cal", with([](BatCalFile& f) { f.current_range = 0; }),
         "E [PowerSoc] Unusable curve layout: /ext/range.bat_cal declares range 0 mA, 7 points, 3 currents"},
        {"points.bat_cal", with([](BatCalFile& f) { f.rows = {{3000, 3100, 3200}, {3000, 3100, 3200}}; }),
         "E [PowerSoc] Unusable curve layout: /ext/points.bat_cal declares range 1000 mA, 3 points, 2 currents"},
        {"zero.bat_cal", with([](BatCalFile& f) { f.rows.clear(); f.percent_points = 7; }),
         "E [PowerSoc] Unusable curve layout: /ext/zero.bat_cal declares range 1000 mA, 7 points, 0 currents"},
        {"wraps.bat_cal", wraps, "E [PowerSoc] Incomplete curves: /ext/wraps.bat_cal"},
    };
    for(const Bad& c : cases) {
        put(c.name, c.bytes);
        // Starts as a non-null marker, never dereferenced, so the null seen afterwards must have
        // come from the loader.
        PowerBatCalibration* cal = reinterpret_cast<PowerBatCalibration*>(1);
        on_device_run([&] { cal = power_load_bat_calibration((std::string("/ext/") + c.name).c_str()); });
        const auto log = on_device_take_log();
        EXPECT_EQ(cal, nullptr) << c.name;
        EXPECT_TRUE(on_device_logged(log, c.line)) << c.line << "\n" << (log.empty() ? "(no log)" : log.back());
        // A refusal has to close the file as well, whichever check it fails at.
        EXPECT_EQ(host_dir_storage_open_files(on_device_storage({root_.string()})), 0) << c.name;
    }
    PowerBatCalibration* cal = reinterpret_cast<PowerBatCalibration*>(1);
    // This file was never written, so here the open itself fails, before there is any header to
    // check.
    on_device_run([&] { cal = power_load_bat_calibration("/ext/none.bat_cal"); });
    EXPECT_EQ(cal, nullptr);
    EXPECT_TRUE(on_device_logged(on_device_take_log(), "E [PowerSoc] Failed to open file: /ext/none.bat_cal"));
}
