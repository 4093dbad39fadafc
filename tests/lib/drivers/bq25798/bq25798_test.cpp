// The charger driver against the charger model: what lands in the registers,
// how reads are combined, and that a failed read never leads to a write.
#include <gtest/gtest.h>

#include "bq25798.h"
#include "charger_bus.h"
#include "device_run.h"
#include "kernel.h"
#include "yora_hal_i2c.h"

namespace {

// Each test runs driver calls on this bus handle inside a device run, with a charger model
// attached to the bus, and compares the driver's results with the model's registers. The registers
// are read straight from the model, so checking them does not depend on the driver's own reads.
// with_charger() sets up and takes down each run, and its config chooses the part number, the bus
// faults and a callback for power requests. Results needed after the run are copied into locals,
// because the model pointer is meant for the body only.
YoraHalI2cBusHandle* const bus = &yora_hal_i2c_handle_1;

// Runs `body` with the bus held and the model attached.
template <typename Body>
DeviceRun with_charger(const Bq25798ModelConfig& config, Body body, SimKernelEnd expect = SimKernelEndHalted) {
    // The body has to run between acquire and release, since the driver calls expect the bus to be
    // held. When a check fails inside the body, the lines after it are not reached, and callers
    // pass SimKernelEndRestarted for that.
    DeviceRunOptions options;
    options.expect = expect;
    return device_run([&] {
        Bq25798Model* model = charger_bus_attach(config);
        yora_hal_i2c_acquire(bus);
        body(model);
        yora_hal_i2c_release(bus);
        charger_bus_detach();
    }, options);
}

}  // namespace

TEST(Bq25798, LimitsLandInTheirRegistersInTenStepsHighByteFirst) {
    DeviceRun run = with_charger({}, [](Bq25798Model* model) {
        // 3300 mA in steps of 10 mA is 330, or 0x14A: 0x01 goes to the lower address and 0x4A to
        // the next one.
        EXPECT_TRUE(bq25798_set_input_current_limit(bus, 3300));
        EXPECT_EQ(bq25798_model_register(model, 0x06), 0x01);
        EXPECT_EQ(bq25798_model_register(model, 0x07), 0x4A);
        EXPECT_TRUE(bq25798_set_charge_voltage_limit(bus, 4200));
        EXPECT_EQ(bq25798_model_register16(model, 0x01), 420);
        EXPECT_TRUE(bq25798_set_charge_current_limit(bus, 1500));
        EXPECT_EQ(bq25798_model_register16(model, 0x03), 150);
        EXPECT_TRUE(bq25798_set_charge_current_limit(bus, 1509));  // truncated to 10 mA steps
        EXPECT_EQ(bq25798_model_register16(model, 0x03), 150);
    });
    EXPECT_EQ(run.end, SimKernelEndHalted) << run.log;
}

TEST(Bq25798, OutOfRangeLimitsAreFatal) {
    // The three limits are each one unit above the largest accepted value, so an off-by-one in a
    // range check shows here. The plus sign turns each lambda into a plain function pointer, which
    // gives the list a single element type.
    for(auto call : {+[] { bq25798_set_input_current_limit(bus, 3301); },
                     +[] { bq25798_set_charge_current_limit(bus, 5001); },
                     +[] { bq25798_set_charge_voltage_limit(bus, 4201); },
                     +[] { bq25798_power_switch(bus, Bq25798PowerSwitch(4)); }}) {
        DeviceRun run = with_charger({}, [&](Bq25798Model*) { call(); }, SimKernelEndRestarted);
        EXPECT_NE(run.crash().find("yora_check failed"), std::string::npos) << run.log;
    }
}

TEST(Bq25798, PartInformationIdentifiesTheChip) {
    struct Case {
        uint8_t info;
        bool found;
        const char* line;
    };
    // The part number sits in bits 5..3 and the revision in bits 2..0. 0x19 is 011 001, so part 3
    // and revision 1, while 0x11 is 010 001, so part 2, which answers on the bus but is not
    // accepted.
    for(const Case& c : {Case{0x19, true, "ret: 1 pn: 3 rev: 1"}, Case{0x11, false, "ret: 1 pn: 2 rev: 1"}}) {
        Bq25798ModelConfig config;
        config.part_information = c.info;
        // Starts as the opposite of the expected result, so the check fails if bq25798_init()
        // never ran.
        bool found = !c.found;
        DeviceRun run = with_charger(config, [&](Bq25798Model*) { found = bq25798_init(bus); });
        EXPECT_EQ(found, c.found);
        EXPECT_TRUE(device_log_has(device_log_lines(run.log), c.line)) << run.log;
    }
    Bq25798ModelConfig absent;
    absent.faults.absent = true;
    bool found = true;
    DeviceRun run = with_charger(absent, [&](Bq25798Model*) { found = bq25798_init(bus); });
    EXPECT_FALSE(found);
    EXPECT_TRUE(device_log_has(device_log_lines(run.log), "ret: 0 pn: 0 rev: 0")) << run.log;
}

TEST(Bq25798, ConfigurationResetAndPowerSwitch) {
    DeviceRun run = with_charger({}, [](Bq25798Model* model) {
        EXPECT_TRUE(bq25798_set_cfg(bus));
        EXPECT_EQ(bq25798_model_register(model, 0x10) & 0x0F, 0x00);  // watchdog off, WD_RST self-clears
        EXPECT_EQ(bq25798_model_register(model, 0x28), 0xFE);
        EXPECT_EQ(bq25798_model_register(model, 0x2B), 0xFF);
        EXPECT_EQ(bq25798_model_register(model, 0x2E), 0x80);
        EXPECT_EQ(bq25798_model_register(model, 0x11), 0x00);
        EXPECT_TRUE(bq25798_model_register(model, 0x12) & 0x10);
        // Looks at three bits only: bits 7 and 5 have to be set and bit 1 clear. The others are
        // left out of the check.
        EXPECT_EQ(bq25798_model_register(model, 0x14) & 0xA2, 0xA0);
        EXPECT_EQ(bq25798_model_register(model, 0x17), 0x72);
        EXPECT_EQ(bq25798_model_register(model, 0x18), 0x34);
        EXPECT_EQ(bq25798_model_input_current_limit_ma(model), 500u);

        // Runs after the configuration, so the registers hold values other than their defaults and
        // the reset has something to undo.
        EXPECT_TRUE(bq25798_reset(bus));
        EXPECT_EQ(bq25798_model_register(model, 0x28), 0x00);
        EXPECT_EQ(bq25798_model_register(model, 0x10), 0x85);
        EXPECT_EQ(bq25798_model_register(model, 0x09) & 0x40, 0);  // REG_RST self-clears

        // Switches off before on, so both directions are seen to change the value that is read
        // back.
        EXPECT_TRUE(bq25798_charge_enable(bus, false));
        EXPECT_FALSE(bq25798_is_charge_enabled(bus));
        EXPECT_TRUE(bq25798_charge_enable(bus, true));
        EXPECT_TRUE(bq25798_is_charge_enabled(bus));
    });
    EXPECT_EQ(run.end, SimKernelEndHalted) << run.log;

    // Ship mode on a register 0x11 reading 0x00 writes 0x05 and, on battery,
    // takes the power away at once (SDRV_DLY set).
    bool shipped = false;
    Bq25798ModelConfig config;
    config.on_power_request = [&](Bq25798PowerRequest request) { shipped = request == Bq25798PowerRequest::ShipMode; };
    uint8_t written = 0;
    run = with_charger(config, [&](Bq25798Model* model) {
        // Clears the register first, so the 0x05 expected later comes from the power switch alone
        // and not from bits that were already set.
        bq25798_write_reg_8(bus, 0x11, 0x00);
        EXPECT_TRUE(bq25798_power_switch(bus, Bq25798PowerOff));
        written = bq25798_model_register(model, 0x11);
        // Gives the model time to report the power request before the run ends and the callback
        // can no longer fire.
        yora_delay_ms(1);
    });
    EXPECT_EQ(written, 0x05);
    EXPECT_TRUE(shipped);
}

// Flags clear on read and combine 0x22 into the low byte; ADC values and
// status bytes come out as the model holds them.
TEST(Bq25798, FlagsStatusAndAdcValues) {
    uint32_t flags = 0, again = 1;
    Bq25798ChargerStatus status = {};
    Bq25798AdcValues adc = {};
    DeviceRun run = with_charger({}, [&](Bq25798Model* model) {
        // Reading clears the flags, so this first read removes those from power-on. Without it
        // they would mix with the flags that the new VBUS raises.
        bq25798_get_charger_irq_flags(bus, &again);  // whatever power-on left
        bq25798_model_set_vbus(model, 5000, 3000);   // VBUS present flag (0x22 bit 0)
        EXPECT_TRUE(bq25798_write_reg_8(bus, 0x23, 0x00));
        EXPECT_TRUE(bq25798_get_charger_irq_flags(bus, &flags));
        EXPECT_TRUE(bq25798_get_charger_irq_flags(bus, &again));
        EXPECT_TRUE(bq25798_get_charger_status(bus, &status));
        EXPECT_TRUE(bq25798_get_adc_values(bus, &adc));  // ADC still off: nothing measured
        EXPECT_EQ(adc.bat_v, 0);
        EXPECT_TRUE(bq25798_adc_enable(bus, true));
        EXPECT_TRUE(bq25798_get_charger_irq_flags(bus, &again));
        // Bit 21 is bit 5 of the third flag byte, as 2 * 8 + 5 = 21. It is checked before the
        // values are read a second time, so adc then holds a finished measurement.
        EXPECT_EQ(again & 0x00200000u, 0x00200000u);  // ADC done
        EXPECT_TRUE(bq25798_get_adc_values(bus, &adc));
    });
    ASSERT_EQ(run.end, SimKernelEndHalted) << run.log;
    EXPECT_EQ(flags & 0x01u, 0x01u);
    // 0x8009 is bits 0, 3 and 15. Any other flag fails the test, which also shows that the bytes
    // of the flag registers were not put together in the wrong order.
    EXPECT_EQ(flags & ~0x0000'8009u, 0u);  // VBUS, power good and charge status only
    EXPECT_TRUE(status.vbus_present);
    EXPECT_TRUE(status.vbat_present_stat);
    EXPECT_EQ(status.vbus_stat, Bq25798ChargerStatusVbusStatVbus);
    EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatFast);
    EXPECT_GT(adc.bat_v, 3700);
    EXPECT_GT(adc.bat_i, 900);  // the default 1 A charge current
    EXPECT_EQ(adc.usb_v, 5000);
    EXPECT_GT(adc.usb_i, 0);
    EXPECT_NEAR(adc.temp_bat_pct, 50.0, 0.1);
    EXPECT_FLOAT_EQ(adc.temp_charger, 30.0f);
}

// A read-modify-write whose read fails writes nothing.
TEST(Bq25798, FailedReadOfAReadModifyWriteWritesNothing) {
    struct Case {
        const char* name;
        bool (*call)();
        uint8_t reg;
    };
    const Case cases[] = {
        {"charge enable", [] { return bq25798_charge_enable(bus, false); }, 0x0F},
        {"power switch", [] { return bq25798_power_switch(bus, Bq25798PowerReset); }, 0x11},
    };
    for(const Case& c : cases) {
        Bq25798ModelConfig config;
        // The fault hits the first transfer on the bus. Reading the register through the model
        // does not use the bus, so the fault is still pending when the driver is called.
        config.faults.nack_transfer = 1;  // the read's register-address write
        bool result = true;
        uint8_t before = 0, after = 0;
        bool requested = false;
        config.on_power_request = [&](Bq25798PowerRequest) { requested = true; };
        DeviceRun run = with_charger(config, [&](Bq25798Model* model) {
            before = bq25798_model_register(model, c.reg);
            result = c.call();
            after = bq25798_model_register(model, c.reg);
            // Waits as the ship mode test does, so a power request raised by mistake would have
            // time to reach the callback.
            yora_delay_ms(1);
        });
        EXPECT_FALSE(result) << c.name;
        EXPECT_EQ(before, after) << c.name;
        EXPECT_FALSE(requested) << c.name;
    }
    // In the fixed configuration, a failed read of 0x10 leaves the watchdog running.
    Bq25798ModelConfig config;
    config.faults.nack_transfer = 1;
    uint8_t control1 = 0;
    with_charger(config, [&](Bq25798Model* model) {
        bq25798_set_cfg(bus);
        control1 = bq25798_model_register(model, 0x10);
    });
    // The reset value of this register is 0x85, whose low three bits are 101. Finding 5 here means
    // that the configuration did not overwrite the register after its read failed.
    EXPECT_EQ(control1 & 0x07, 0x05);
}
