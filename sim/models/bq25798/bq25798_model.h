// A model of the BQ25798 buck-boost charger on I2C (7-bit address 0x6B) with
// the battery behind it. Registers 0x00-0x48 as the chip has them (16-bit
// fields big-endian, the part-information register 0x48 reads 0x19); charge
// states move with device time; flag registers clear on read and pulse the
// INT line (active low, 256 us) when their mask bit is clear; the ADC
// registers follow the measurements only while ADC_EN is set.
//
// The battery: open-circuit voltage from the state of charge, internal
// resistance (higher when discharging), a capacity and a system load. The
// terminal voltage the ADC reports is OCV + I x R with I positive while
// charging.
#pragma once
#include <cstdint>
#include <functional>

#include "i2c_target.h"
#include "sim_device.h"

constexpr uint8_t kBq25798Address7 = 0x6B;

struct Bq25798Battery {
    bool present = true;
    double charge = 0.5;            // state of charge, 0..1
    double capacity_mah = 3000;
    double resistance_discharge_ohm = 0.14;
    double resistance_charge_ohm = 0.075;
    double load_ma = 150;           // the system's draw
};

struct Bq25798Faults {
    bool absent = false;               // nothing answers at the address: every transfer NACKs
    uint32_t nack_transfer = 0;        // 1-based: that transfer (a start addressed here) is NACKed; 0 never
    uint32_t stuck_from_transfer = 0;  // 1-based: from that transfer on SDA is held low for good; 0 never
    SimTimeNs fault_at_ns = 0;         // 0: never. At that time the fault bytes below are raised
    uint8_t fault_status0 = 0;         // register 0x20 bits (and their flags in 0x26)
    uint8_t fault_status1 = 0;         // register 0x21 bits (and their flags in 0x27)
};

enum class Bq25798PowerRequest { Shutdown, ShipMode, SystemReset };

struct Bq25798ModelConfig {
    uint8_t part_information = 0x19;  // register 0x48: PN 3, DEV_REV 1
    Bq25798Battery battery;
    Bq25798Faults faults;
    // The INT pin's level as the model drives it (high when idle).
    std::function<void(bool high)> drive_int;
    // Shutdown, ship mode or a system power reset taking effect.
    std::function<void(Bq25798PowerRequest)> on_power_request;
};

class Bq25798Model;

Bq25798Model* bq25798_model_alloc(const Bq25798ModelConfig& config);
void bq25798_model_free(Bq25798Model* model);
// The I2C face of the model, to attach to a controller at kBq25798Address7.
I2cTarget* bq25798_model_i2c(Bq25798Model* model);

// The input: VBUS in mV (0: nothing attached) and the most the source gives, in mA.
void bq25798_model_set_vbus(Bq25798Model* model, uint32_t mv, uint32_t source_limit_ma);
void bq25798_model_set_battery_charge(Bq25798Model* model, double charge);
void bq25798_model_set_faults(Bq25798Model* model, const Bq25798Faults& faults);

// What the chip holds now (no read side effects).
uint8_t bq25798_model_register(Bq25798Model* model, uint8_t reg);
uint16_t bq25798_model_register16(Bq25798Model* model, uint8_t reg);
uint32_t bq25798_model_input_current_limit_ma(Bq25798Model* model);  // register 0x06 x 10
uint8_t bq25798_model_charge_state(Bq25798Model* model);            // the 3-bit CHG_STAT
double bq25798_model_battery_charge(Bq25798Model* model);
int32_t bq25798_model_battery_current_ma(Bq25798Model* model);
uint32_t bq25798_model_battery_voltage_mv(Bq25798Model* model);
uint32_t bq25798_model_transfers(Bq25798Model* model);
uint32_t bq25798_model_int_pulses(Bq25798Model* model);

// The open-circuit voltage the battery model uses at a state of charge.
double bq25798_model_ocv_mv(double charge);
