// The charger model on its own clock: charge states that move with device
// time, the watchdog, the INT pulse, a fault raised at a set time and a
// stuck bus, seen through the driver as the system would see them.
#include <gtest/gtest.h>

#include "bq25798.h"
#include "charger_bus.h"
#include "chip_gpio.h"
#include "device_run.h"
#include "kernel.h"
#include "sim_device.h"

namespace {
YoraHalI2cBusHandle* const bus = &yora_hal_i2c_handle_1;

uint8_t charge_state() {
    Bq25798ChargerStatus status = {};
    EXPECT_TRUE(bq25798_get_charger_status(bus, &status));
    return status.chg_stat;
}
}  // namespace

// From 60 % at 3 A: fast charge, then taper as the terminal voltage meets
// 4.2 V, then termination at full; the current falls through the taper.
TEST(Bq25798Model, ChargeMovesFromFastThroughTaperToTermination) {
    Bq25798ModelConfig config;
    config.battery.charge = 0.6;
    config.battery.capacity_mah = 600;  // a small cell keeps the run short
    std::vector<uint8_t> states;
    int32_t fast_current = 0, taper_current = 0;
    DeviceRun run = device_run([&] {
        Bq25798Model* model = charger_bus_attach(config);
        bq25798_model_set_vbus(model, 9000, 3000);
        yora_hal_i2c_acquire(bus);
        bq25798_write_reg_8(bus, 0x10, 0x80);  // watchdog off, or it puts 1 A back after 40 s
        bq25798_set_charge_current_limit(bus, 3000);
        bq25798_set_input_current_limit(bus, 3000);
        bq25798_set_charge_voltage_limit(bus, 4200);
        for(int minute = 0; minute < 120; ++minute) {
            const uint8_t s = charge_state();
            if(states.empty() || states.back() != s) states.push_back(s);
            if(s == Bq25798ChargerStatusChargeStatFast) fast_current = bq25798_model_battery_current_ma(model);
            if(s == Bq25798ChargerStatusChargeStatTaper && !taper_current)
                taper_current = bq25798_model_battery_current_ma(model);
            if(s == Bq25798ChargerStatusChargeStatTermination) break;
            yora_hal_i2c_release(bus);
            yora_delay_ms(60'000);
            yora_hal_i2c_acquire(bus);
        }
        EXPECT_NEAR(bq25798_model_battery_charge(model), 1.0, 0.001);
        EXPECT_EQ(bq25798_model_battery_current_ma(model), 0);
        yora_hal_i2c_release(bus);
        charger_bus_detach();
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(states, (std::vector<uint8_t>{3, 4, 7}));
    EXPECT_EQ(fast_current, 3000);
    EXPECT_LT(taper_current, 3000);
}

// On battery the charge falls with the load; the terminal voltage sits below
// the open-circuit voltage by I x R.
TEST(Bq25798Model, DischargeFollowsTheLoad) {
    Bq25798ModelConfig config;
    config.battery.charge = 0.5;
    config.battery.load_ma = 1000;
    config.battery.capacity_mah = 1000;
    DeviceRun run = device_run([&] {
        Bq25798Model* model = charger_bus_attach(config);
        EXPECT_EQ(bq25798_model_battery_current_ma(model), -1000);
        EXPECT_EQ(bq25798_model_battery_voltage_mv(model), 3755u - 140u);
        yora_delay_ms(360'000);  // a tenth of an hour at 1 C
        EXPECT_NEAR(bq25798_model_battery_charge(model), 0.4, 0.001);
        charger_bus_detach();
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
}

// A VBUS change raises its flag and pulses INT low for 256 us while the
// flag's mask is clear; a masked flag is kept but does not pulse. The
// watchdog, left at its default 40 s, puts the charge current back.
TEST(Bq25798Model, FlagsPulseIntAndTheWatchdogRestoresDefaults) {
    DeviceRun run = device_run([&] {
        Bq25798Model* model = charger_bus_attach({});
        EXPECT_TRUE(chip_gpio_read(ChipGpioPortC, 6));
        bq25798_model_set_vbus(model, 5000, 1500);
        EXPECT_FALSE(chip_gpio_read(ChipGpioPortC, 6));
        yora_delay_ms(1);
        EXPECT_TRUE(chip_gpio_read(ChipGpioPortC, 6));
        EXPECT_EQ(bq25798_model_int_pulses(model), 1u);

        yora_hal_i2c_acquire(bus);
        uint32_t flags = 0;
        bq25798_get_charger_irq_flags(bus, &flags);
        for(uint8_t reg = 0x28; reg <= 0x2B; ++reg) bq25798_write_reg_8(bus, reg, 0xFF);  // all masked
        bq25798_set_charge_current_limit(bus, 2000);
        yora_hal_i2c_release(bus);
        bq25798_model_set_vbus(model, 0, 0);
        EXPECT_EQ(bq25798_model_int_pulses(model), 1u);
        EXPECT_EQ(bq25798_model_register(model, 0x22) & 1, 1);

        yora_delay_ms(41'000);
        EXPECT_EQ(bq25798_model_register16(model, 0x03), 100);  // back to 1 A
        EXPECT_TRUE(bq25798_model_register(model, 0x22) & 0x20);  // watchdog flag
        charger_bus_detach();
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
}

TEST(Bq25798Model, FaultAtASetTimeStopsChargingAndAStuckBusFailsEveryTransfer) {
    Bq25798ModelConfig config;
    config.faults.fault_at_ns = 2'000'000'000;
    config.faults.fault_status0 = 0x40;  // VBUS over-voltage
    DeviceRun run = device_run([&] {
        Bq25798Model* model = charger_bus_attach(config);
        bq25798_model_set_vbus(model, 5000, 3000);
        yora_hal_i2c_acquire(bus);
        Bq25798ChargerFault fault = {};
        EXPECT_TRUE(bq25798_get_charger_fault(bus, &fault));
        EXPECT_FALSE(fault.vbus_ovp);
        EXPECT_EQ(charge_state(), Bq25798ChargerStatusChargeStatFast);
        yora_hal_i2c_release(bus);
        yora_delay_ms(2'100);
        yora_hal_i2c_acquire(bus);
        EXPECT_TRUE(bq25798_get_charger_fault(bus, &fault));
        EXPECT_TRUE(fault.vbus_ovp);
        EXPECT_EQ(charge_state(), Bq25798ChargerStatusChargeStatNot);
        uint8_t flag = 0;
        EXPECT_TRUE(bq25798_read_reg_8(bus, 0x26, &flag));
        EXPECT_EQ(flag, 0x40);
        EXPECT_TRUE(bq25798_read_reg_8(bus, 0x26, &flag));
        EXPECT_EQ(flag, 0x00);  // cleared by the read
        yora_hal_i2c_release(bus);
        charger_bus_detach();
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;

    config = {};
    config.faults.stuck_from_transfer = 3;
    run = device_run([&] {
        charger_bus_attach(config);
        yora_hal_i2c_acquire(bus);
        uint8_t v = 0;
        EXPECT_TRUE(bq25798_read_reg_8(bus, 0x48, &v));   // transfers 1 and 2
        EXPECT_FALSE(bq25798_read_reg_8(bus, 0x48, &v));  // held from the third on
        EXPECT_FALSE(bq25798_write_reg_8(bus, 0x0F, 0));
        yora_hal_i2c_release(bus);
        charger_bus_detach();
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
}
