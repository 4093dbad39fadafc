// Register-level driver of the BQ25798 buck-boost battery charger on I2C bus
// 1. It keeps no state: every call takes the bus handle, which the caller
// holds (acquired) for the duration. Calls return true when every transfer
// that decides the result succeeded.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "yora_hal_i2c.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BQ25798_ADDRESS 0xD6u     // 8-bit form of 0x6B
#define BQ25798_TIMEOUT_MS 50u

typedef enum {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

typedef enum {
    Bq25798ChargerStatusVbusStatNoInput = 0,
    Bq25798ChargerStatusVbusStatSdp = 1,
    Bq25798ChargerStatusVbusStatCdp = 2,
    Bq25798ChargerStatusVbusStatDcp = 3,
    Bq25798ChargerStatusVbusStatHVDCP = 4,
    Bq25798ChargerStatusVbusStatUnknown = 5,
    Bq25798ChargerStatusVbusStatNonStandard = 6,
    Bq25798ChargerStatusVbusStatOtg = 7,
    Bq25798ChargerStatusVbusStatNotQualified = 8,
    Bq25798ChargerStatusVbusStatVbus = 11,
    Bq25798ChargerStatusVbusStatBackup = 12,
} Bq25798ChargerStatusVbusStat;

typedef enum {
    Bq25798ChargerStatusIcoDisabled = 0,
    Bq25798ChargerStatusIcoOptimization = 1,
    Bq25798ChargerStatusIcoMaximum = 2,
} Bq25798ChargerStatusIco;

// Registers 0x1B..0x1F as read; bit 0 is the least significant.
typedef struct __attribute__((packed)) {
    // 0x1B
    uint8_t vbus_present : 1;
    uint8_t ac1_present : 1;
    uint8_t ac2_present : 1;
    uint8_t power_good : 1;
    uint8_t : 1;
    uint8_t wd : 1;
    uint8_t vindpm_votg : 1;
    uint8_t iindpm_iotg : 1;
    // 0x1C
    uint8_t bc1_2_done_stat : 1;
    uint8_t vbus_stat : 4;
    uint8_t chg_stat : 3;
    // 0x1D
    uint8_t vbat_present_stat : 1;
    uint8_t dpdm_stat : 1;
    uint8_t treg_stat : 1;
    uint8_t : 3;
    uint8_t ico_stat : 2;
    // 0x1E
    uint8_t : 1;
    uint8_t prechg_timer_stat : 1;
    uint8_t trichg_timer_stat : 1;
    uint8_t chg_timer_stat : 1;
    uint8_t vsys_stat : 1;
    uint8_t adc_done_stat : 1;
    uint8_t acrb1_stat : 1;
    uint8_t acrb2_stat : 1;
    // 0x1F
    uint8_t ts_hot_stat : 1;
    uint8_t ts_warm_stat : 1;
    uint8_t ts_cool_stat : 1;
    uint8_t ts_cold_stat : 1;
    uint8_t vbat_otg_low_stat : 1;
    uint8_t : 3;
} Bq25798ChargerStatus;

// Registers 0x20 and 0x21.
typedef struct __attribute__((packed)) {
    uint8_t vac1_ovp : 1;
    uint8_t vac2_ovp : 1;
    uint8_t conv_ocp : 1;
    uint8_t ibat_ocp : 1;
    uint8_t ibus_ocp : 1;
    uint8_t vbat_ovp : 1;
    uint8_t vbus_ovp : 1;
    uint8_t ibat_reg : 1;
    uint8_t : 2;
    uint8_t therm_shut : 1;
    uint8_t : 1;
    uint8_t otg_uvp : 1;
    uint8_t otg_ovp : 1;
    uint8_t vsys_ovp : 1;
    uint8_t vsys_short : 1;
} Bq25798ChargerFault;

typedef struct {
    uint16_t bat_v;       // mV
    int16_t bat_i;        // mA, positive while charging
    uint16_t usb_v;       // mV
    uint16_t usb_i;       // mA
    uint16_t sys_v;       // mV
    float temp_bat_pct;   // thermistor input, percent of REGN
    float temp_charger;   // die, degrees C
} Bq25798AdcValues;

typedef enum {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,    // ship mode
    Bq25798PowerReset = 3,  // system power reset
} Bq25798PowerSwitch;

bool bq25798_read_mem(YoraHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, uint8_t len);
bool bq25798_read_reg_8(YoraHalI2cBusHandle* handle, uint8_t reg, uint8_t* value);
bool bq25798_write_reg_8(YoraHalI2cBusHandle* handle, uint8_t reg, uint8_t value);
bool bq25798_write_reg_16(YoraHalI2cBusHandle* handle, uint8_t reg, uint16_t value);

// Reads the part information; true only for part number 3.
bool bq25798_init(YoraHalI2cBusHandle* handle);
// Every register back to its default (REG_RST).
bool bq25798_reset(YoraHalI2cBusHandle* handle);
// The board's fixed configuration; the individual writes are not checked.
bool bq25798_set_cfg(YoraHalI2cBusHandle* handle);
bool bq25798_adc_enable(YoraHalI2cBusHandle* handle, bool enable);

bool bq25798_get_charger_status(YoraHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(YoraHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
// Flag registers 0x22..0x25 as one value, 0x22 in bits 0-7. Reading clears them.
bool bq25798_get_charger_irq_flags(YoraHalI2cBusHandle* handle, uint32_t* flags);
bool bq25798_get_adc_values(YoraHalI2cBusHandle* handle, Bq25798AdcValues* values);

// Limits above 3300 mA, 5000 mA and 4200 mV are fatal.
bool bq25798_set_input_current_limit(YoraHalI2cBusHandle* handle, uint32_t ma);
bool bq25798_set_charge_current_limit(YoraHalI2cBusHandle* handle, uint32_t ma);
bool bq25798_set_charge_voltage_limit(YoraHalI2cBusHandle* handle, uint32_t mv);

// Read-modify-writes: a failed read writes nothing and returns false.
bool bq25798_charge_enable(YoraHalI2cBusHandle* handle, bool enable);
bool bq25798_is_charge_enabled(YoraHalI2cBusHandle* handle);
bool bq25798_power_switch(YoraHalI2cBusHandle* handle, Bq25798PowerSwitch mode);

#ifdef __cplusplus
}
#endif
