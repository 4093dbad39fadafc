// The power service with the charger model: start-up, the 1-second poll,
// the battery state, the charger's interrupt, requests, and what a failing
// charger does (and must not do) to the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "FreeRTOS.h"
#include "bat_cal_file.h"
#include "kernel.h"
#include "power_i.h"
#include "power_service_fixture.h"
#include "task.h"

namespace {

std::vector<std::string> lines(const DeviceRun& run) { return device_log_lines(run.log); }

bool has(const DeviceRun& run, const std::string& text) { return device_log_has(lines(run), text); }

size_t count(const DeviceRun& run, const std::string& text) {
    const auto all = lines(run);
    return std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

}  // namespace

// Paths through the battery-state table: each step's level and charging
// flag, and the state after it.
TEST(PowerBatteryState, HysteresisPaths) {
    struct Step {
        uint8_t level;
        bool charging;
        PowerBatteryState after;
    };
    constexpr auto N = PowerBatteryStateNormal, L = PowerBatteryStateLow, C = PowerBatteryStateCritical;
    const std::vector<std::vector<Step>> paths = {
        {{12, false, N}, {11, false, L}, {18, false, L}, {19, false, N}},
        {{9, false, L}, {2, false, L}, {1, false, C}, {8, false, C}, {9, false, L}, {1, false, C}, {12, false, L}},
        {{1, false, C}, {19, false, N}},
        {{0, false, C}, {0, true, N}},
        {{5, false, L}, {5, true, N}, {5, false, L}},
        {{2, false, L}, {30, false, N}, {100, false, N}},
    };
    for(size_t p = 0; p < paths.size(); ++p) {
        PowerBatteryState state = N;
        for(size_t s = 0; s < paths[p].size(); ++s) {
            const Step& step = paths[p][s];
            state = power_battery_state_next(state, step.level, step.charging);
            EXPECT_EQ(state, step.after) << "path " << p << " step " << s << " level " << int(step.level);
        }
    }
}

TEST(PowerService, PollFillsTheInfoAndALowBatteryMovesTheState) {
    PowerServiceRun setup;
    setup.charger.battery.charge = 0.10;
    std::vector<uint8_t> events;
    PowerInfo info = {};
    DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model*) {
        yora_delay_ms(3500);
        power_get_info(power, &info);
        EXPECT_TRUE(power_is_battery_ready(power));
        EXPECT_FALSE(power_is_usb_connected(power));
    }, &events);
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(info.charge, 10);
    EXPECT_NEAR(info.voltage_battery, 3338 - 21, 2);  // OCV less 150 mA x 0.14 ohm
    EXPECT_EQ(info.current_battery, -150);
    EXPECT_FALSE(info.is_charging);
    EXPECT_TRUE(info.charge_enabled);
    EXPECT_EQ(info.charge_ilim_usb, 500u);
    EXPECT_EQ(info.charge_ilim_battery, 1500u);
    EXPECT_EQ(info.charge_level_limit, 100u);
    EXPECT_NEAR(info.temperature_charger, 30, 0.1);
    EXPECT_EQ(info.debug.charger_status[2] & 1, 1);  // battery present
    // Normal -> Low: Stop of the old state, then Start of the new one; the
    // first estimate is an amount update too.
    const std::vector<uint8_t> want = {PowerEventChargeAmountUpdate, PowerEventBatteryNormalStop,
                                       PowerEventBatteryLowStart};
    EXPECT_EQ(events, want);
    EXPECT_TRUE(has(run, "D [Power] Battery state transition: Normal -> Low")) << run.log;
}

// The same table driven through the whole chain: the battery's charge moves,
// the voltage and current the charger measures follow, the calibration and
// the filter make the level, and the state moves with hysteresis. While
// discharging a higher estimate never raises the level; charging makes the
// state Normal.
TEST(PowerService, BatteryStateFollowsTheMeasuredVoltageAndCurrent) {
    PowerServiceRun setup;
    setup.charger.battery.charge = 0.5;
    setup.charger.battery.capacity_mah = 1e9;  // the load does not move the charge on its own
    std::vector<uint8_t> events;
    struct Seen {
        uint8_t charge;
        bool charging;
    };
    std::vector<Seen> seen;
    DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model* charger) {
        auto look = [&] {
            PowerInfo info = {};
            power_get_info(power, &info);
            seen.push_back({info.charge, info.is_charging});
        };
        yora_delay_ms(2000);
        look();                                            // 50 %, Normal
        bq25798_model_set_battery_charge(charger, 0.10);
        yora_delay_ms(150000);
        look();                                            // ~10 %: Low
        bq25798_model_set_battery_charge(charger, 0.30);
        yora_delay_ms(60000);
        look();                                            // discharging: stays where it was
        bq25798_model_set_battery_charge(charger, 0.0);
        yora_delay_ms(150000);
        look();                                            // ~0 %: Critical
        bq25798_model_set_vbus(charger, 5000, 3000);
        yora_delay_ms(3000);
        look();                                            // charging: Normal
    }, &events);
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].charge, 50);
    EXPECT_GE(seen[1].charge, 9);
    EXPECT_LE(seen[1].charge, 11);
    EXPECT_EQ(seen[2].charge, seen[1].charge);
    EXPECT_LE(seen[3].charge, 1);
    EXPECT_TRUE(seen[4].charging);
    std::vector<uint8_t> states;
    for(uint8_t e : events) {
        if(e <= PowerEventBatteryCriticalStop) states.push_back(e);
    }
    const std::vector<uint8_t> want = {PowerEventBatteryNormalStop, PowerEventBatteryLowStart,
                                       PowerEventBatteryLowStop, PowerEventBatteryCriticalStart,
                                       PowerEventBatteryCriticalStop, PowerEventBatteryNormalStart};
    EXPECT_EQ(states, want);
}

// One failed read (a NACK) and then a bus held for good: each poll logs and
// keeps the last values; the device keeps running.
TEST(PowerService, FailedPollReadsKeepTheLastValuesAndTheDeviceRuns) {
    PowerInfo before = {}, after_glitch = {}, after_stuck = {};
    DeviceRun run = power_service_run({}, [&](Power* power, Bq25798Model* charger) {
        yora_delay_ms(2500);
        power_get_info(power, &before);
        Bq25798Faults faults;
        faults.nack_transfer = bq25798_model_transfers(charger) + 1;
        bq25798_model_set_faults(charger, faults);
        yora_delay_ms(1000);
        power_get_info(power, &after_glitch);
        faults = {};
        faults.stuck_from_transfer = bq25798_model_transfers(charger) + 1;
        bq25798_model_set_faults(charger, faults);
        yora_delay_ms(5000);
        power_get_info(power, &after_stuck);
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(run.crash(), "");
    EXPECT_GE(count(run, "E [Power] Charger read failed, keeping the last values"), 5u) << run.log;
    EXPECT_EQ(after_stuck.charge, before.charge);
    EXPECT_FLOAT_EQ(after_stuck.voltage_battery, after_glitch.voltage_battery);
    EXPECT_EQ(after_stuck.current_battery, before.current_battery);
    EXPECT_GT(after_stuck.voltage_battery, 3000);
}

TEST(PowerService, WithoutAChargerNothingIsPolledAndRequestsStillAnswer) {
    PowerServiceRun setup;
    setup.with_charger = false;
    PowerInfo info = {};
    info.charge = 77;
    DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model*) {
        yora_delay_ms(5000);
        power_get_info(power, &info);
        EXPECT_FALSE(power_is_battery_ready(power));
        power_set_charge_current(power, 1000);
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_TRUE(has(run, "E [Power] Charger is absent"));
    EXPECT_TRUE(has(run, "I [Power] Battery is not present"));
    EXPECT_FALSE(has(run, "Charger read failed"));
    EXPECT_TRUE(has(run, "E [Power] Failed to set charge current limit")) << run.log;
    EXPECT_EQ(info.charge, 0);
}

// The start-up status read fails (the 22nd transfer after power-on, after
// identification, reset and configuration): the battery counts as absent
// until the first poll finds it.
TEST(PowerService, FailedStartUpStatusReadReadsAsNoBattery) {
    PowerServiceRun setup;
    setup.charger.faults.nack_transfer = 22;
    DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model*) {
        yora_delay_ms(1500);
        EXPECT_TRUE(power_is_battery_ready(power));
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    const auto all = lines(run);
    auto at = [&](const std::string& text) {
        return std::find_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    ASSERT_NE(at("E [Power] Failed to read charger status"), all.end()) << run.log;
    EXPECT_LT(at("E [Power] Failed to read charger status"), at("I [Power] Battery is not present"));
    EXPECT_LT(at("I [Power] Battery is not present"), at("I [Power] Battery is ready"));
}

// VBUS arriving pulses INT: the flags are logged line by line and the USB
// state changes once.
TEST(PowerService, ChargerInterruptPublishesTheUsbChange) {
    std::vector<uint8_t> events;
    bool connected = false;
    DeviceRun run = power_service_run({}, [&](Power* power, Bq25798Model* charger) {
        yora_delay_ms(1500);
        events.clear();
        bq25798_model_set_vbus(charger, 5000, 3000);
        yora_delay_ms(10);
        connected = power_is_usb_connected(power);
    }, &events);
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_TRUE(connected);
    EXPECT_EQ(std::count(events.begin(), events.end(), PowerEventUsbConnectionStateUpdate), 1);
    EXPECT_TRUE(has(run, "D [Power] Charger Interrupt flags: 00208009")) << run.log;  // ADC done: the last handler switched it on again
    EXPECT_TRUE(has(run, "D [Power] \tVbus present"));
    EXPECT_TRUE(has(run, "D [Power] \tPower good"));
    EXPECT_TRUE(has(run, "D [Power] \tCharge status"));
}

// A failed flag read changes nothing but the ADC, which is switched on again.
TEST(PowerService, ChargerInterruptWithAFailedReadChangesNothing) {
    std::vector<uint8_t> events;
    bool connected = true;
    uint8_t adc_control = 0;
    DeviceRun run = power_service_run({}, [&](Power* power, Bq25798Model* charger) {
        yora_delay_ms(1500);
        events.clear();
        Bq25798Faults faults;
        faults.nack_transfer = bq25798_model_transfers(charger) + 1;  // the handler's flag read
        bq25798_model_set_faults(charger, faults);
        bq25798_model_set_vbus(charger, 5000, 3000);
        yora_delay_ms(10);
        connected = power_is_usb_connected(power);
        adc_control = bq25798_model_register(charger, 0x2E);
    }, &events);
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_TRUE(has(run, "E [Power] Failed to read charger interrupt flags")) << run.log;
    EXPECT_EQ(std::count(events.begin(), events.end(), PowerEventUsbConnectionStateUpdate), 0);
    EXPECT_FALSE(connected);
    EXPECT_EQ(adc_control, 0x80);
}

// VBUS blinks (one INT, the VBUS flag set) and the status read after the
// flags fails: the USB state is left as it was, not taken from an unread status.
TEST(PowerService, ChargerInterruptWithAFailedStatusReadKeepsTheUsbState) {
    std::vector<uint8_t> events;
    bool connected = false;
    DeviceRun run = power_service_run({}, [&](Power* power, Bq25798Model* charger) {
        bq25798_model_set_vbus(charger, 5000, 3000);
        yora_delay_ms(1500);
        events.clear();
        Bq25798Faults faults;
        faults.nack_transfer = bq25798_model_transfers(charger) + 3;  // after the two of the flag read
        bq25798_model_set_faults(charger, faults);
        bq25798_model_set_vbus(charger, 0, 0);
        bq25798_model_set_vbus(charger, 5000, 3000);
        yora_delay_ms(10);
        connected = power_is_usb_connected(power);
    }, &events);
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_TRUE(has(run, "E [Power] Failed to read charger status")) << run.log;
    EXPECT_TRUE(connected);
    EXPECT_EQ(std::count(events.begin(), events.end(), PowerEventUsbConnectionStateUpdate), 0);
}

TEST(PowerService, ChargeCurrentAndEnableReachTheChargerAndFailuresAreLogged) {
    uint16_t ichg = 0;
    uint8_t control0 = 0xFF;
    DeviceRun run = power_service_run({}, [&](Power* power, Bq25798Model* charger) {
        yora_delay_ms(100);
        power_set_charge_current(power, 1000);
        ichg = bq25798_model_register16(charger, 0x03);
        power_set_charge_enable(power, false);
        control0 = bq25798_model_register(charger, 0x0F);
        Bq25798Faults faults;
        faults.stuck_from_transfer = bq25798_model_transfers(charger) + 1;
        bq25798_model_set_faults(charger, faults);
        power_set_charge_current(power, 2000);
        power_set_charge_enable(power, true);
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(ichg, 100);
    EXPECT_EQ(control0 & 0x20, 0);
    EXPECT_TRUE(has(run, "D [Power] Charger enable: false"));
    EXPECT_TRUE(has(run, "E [Power] Failed to set charge current limit")) << run.log;
    EXPECT_TRUE(has(run, "E [Power] Failed to set charger enable")) << run.log;
}

// Loading a calibration twice frees the one it replaces: the heap is where
// it was after the first load.
TEST(PowerService, ReplacingTheCalibrationFreesTheOldOne) {
    const auto root = std::filesystem::temp_directory_path() / ("power_cal_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    {
        const std::string bytes = bat_cal_file_bytes(bat_cal_file_small());
        FILE* f = std::fopen((root / "a.bat_cal").c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    PowerServiceRun setup;
    setup.storage_root = root.string();
    size_t after_first = 0, after_second = 0, after_third = 0;
    DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model*) {
        yora_delay_ms(100);
        power_load_bat_cal(power, "/ext/a.bat_cal");
        (void)power_is_battery_ready(power);  // queued behind the load
        after_first = xPortGetFreeHeapSize();
        power_load_bat_cal(power, "/ext/a.bat_cal");
        (void)power_is_battery_ready(power);
        after_second = xPortGetFreeHeapSize();
        power_load_bat_cal(power, "/ext/a.bat_cal");
        (void)power_is_battery_ready(power);
        after_third = xPortGetFreeHeapSize();
    });
    std::filesystem::remove_all(root);
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(count(run, "I [PowerSoc] Loaded cal:"), 3u) << run.log;
    EXPECT_EQ(after_second, after_first);
    EXPECT_EQ(after_third, after_first);
}

// Shutdown stops storage for good, so it is published only when this
// processor resets or leaves; a co-processor reset leaves it running.
struct RebootCase {
    PowerRebootMode mode;
    bool shutdown;
    SimKernelEnd end;
};

class PowerReboot : public ::testing::TestWithParam<RebootCase> {};

TEST_P(PowerReboot, PublishesShutdownOnlyWhenThisProcessorGoes) {
    const RebootCase c = GetParam();
    std::vector<uint8_t> events;
    PowerServiceRun setup;
    setup.options.expect = c.end;
    DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model*) {
        yora_delay_ms(100);
        events.clear();
        power_reboot(power, c.mode);
    }, &events);
    EXPECT_EQ(run.end, c.end) << run.message << run.log;
    EXPECT_EQ(std::count(events.begin(), events.end(), PowerEventShutdown), c.shutdown ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, PowerReboot,
                         ::testing::Values(RebootCase{PowerRebootNormal917, false, SimKernelEndHalted},
                                           RebootCase{PowerRebootDfu917, false, SimKernelEndHalted},
                                           RebootCase{PowerRebootNormalU5, true, SimKernelEndRestarted},
                                           RebootCase{PowerRebootDfuU5, true, SimKernelEndRestarted}));

// A hardware reboot asks the charger for a system power reset.
TEST(PowerService, HardwareRebootIsTheChargersSystemPowerReset) {
    bool reset = false;
    std::vector<uint8_t> events;
    PowerServiceRun setup;
    setup.options.expect = SimKernelEndRestarted;
    setup.charger.on_power_request = [&](Bq25798PowerRequest r) {
        reset = r == Bq25798PowerRequest::SystemReset;
        sim_kernel_end(SimKernelEndRestarted, "charger reset");
    };
    DeviceRun run = power_service_run(setup, [&](Power* power, Bq25798Model*) {
        yora_delay_ms(100);
        power_reboot(power, PowerRebootHardware);
    }, &events);
    EXPECT_TRUE(reset);
    EXPECT_EQ(run.end, SimKernelEndRestarted) << run.log;
    EXPECT_EQ(std::count(events.begin(), events.end(), PowerEventShutdown), 1);
}
