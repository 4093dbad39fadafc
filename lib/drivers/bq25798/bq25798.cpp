/*
 * Sets up and reads the BQ25798 charger over I2C, with its settings held in the chip's registers
 * and none kept here. Calls end in a few register helpers: modify where a register's other bits
 * must survive, whole writes elsewhere. bq25798_set_cfg starts the ADC that bq25798_get_adc_values
 * reads, and it zeroes the power switch field, so bq25798_power_switch has to come after it.
 */
#include "bq25798.h"

#include "check.h"
#include "log.h"

#define TAG "bq25798"

namespace {

constexpr uint8_t kRegChargeVoltage = 0x01, kRegChargeCurrent = 0x03, kRegInputCurrent = 0x06,
                  kRegTermination = 0x09, kRegControl0 = 0x0F, kRegControl1 = 0x10, kRegControl2 = 0x11,
                  kRegControl3 = 0x12, kRegControl5 = 0x14, kRegTemperature = 0x17, kRegNtc = 0x18,
                  kRegStatus = 0x1B, kRegFault = 0x20, kRegFlags = 0x22, kRegMask0 = 0x28, kRegAdcControl = 0x2E,
                  kRegIbusAdc = 0x31, kRegVbatAdc = 0x3B, kRegPartInfo = 0x48;

constexpr uint8_t kRegRst = 1u << 6;
constexpr uint8_t kEnChg = 1u << 5;
constexpr uint8_t kWdRst = 1u << 3;
constexpr uint8_t kWatchdogMask = 0x07;
constexpr uint8_t kSdrvDly = 1u << 0;
constexpr uint8_t kSdrvCtrlShift = 1, kSdrvCtrlMask = 0x03u << kSdrvCtrlShift;
constexpr uint8_t kPfmFwdDis = 1u << 4;
constexpr uint8_t kEnExtIlim = 1u << 1, kEnIbat = 1u << 5, kSfetPresent = 1u << 7;
constexpr uint8_t kAdcEn = 1u << 7;
constexpr uint8_t kPartNumber = 3;

// Data arrives high byte first: 0x01, 0xF4 is 500.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Read, change, write back; nothing is written when the read failed.
bool modify(YoraHalI2cBusHandle* handle, uint8_t reg, uint8_t clear, uint8_t set) {
    uint8_t value = 0;
    if(!bq25798_read_reg_8(handle, reg, &value)) return false;
    // Clearing comes first, so a bit named in both clear and set ends up set;
    // bq25798_charge_enable and bq25798_power_switch rely on it. The read and the write are
    // separate transfers, so a change made by others in between would be lost.
    value = static_cast<uint8_t>((value & ~clear) | set);
    return bq25798_write_reg_8(handle, reg, value);
}

}  // namespace

extern "C" {

bool bq25798_read_mem(YoraHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, uint8_t len) {
    yora_assert(handle);
    yora_assert(data);
    return yora_hal_i2c_read_mem(handle, BQ25798_ADDRESS, reg, data, len, BQ25798_TIMEOUT_MS);
}

bool bq25798_read_reg_8(YoraHalI2cBusHandle* handle, uint8_t reg, uint8_t* value) {
    yora_assert(handle);
    yora_assert(value);
    return yora_hal_i2c_read_reg_8(handle, BQ25798_ADDRESS, reg, value, BQ25798_TIMEOUT_MS);
}

bool bq25798_write_reg_8(YoraHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    yora_assert(handle);
    return yora_hal_i2c_write_reg_8(handle, BQ25798_ADDRESS, reg, value, BQ25798_TIMEOUT_MS);
}

bool bq25798_write_reg_16(YoraHalI2cBusHandle* handle, uint8_t reg, uint16_t value) {
    yora_assert(handle);
    return yora_hal_i2c_write_reg_16(handle, BQ25798_ADDRESS, reg, value, BQ25798_TIMEOUT_MS);
}

bool bq25798_init(YoraHalI2cBusHandle* handle) {
    uint8_t info = 0;
    const bool ret = bq25798_read_reg_8(handle, kRegPartInfo, &info);
    // An info byte of 0x19 reads as part 3, revision 1.
    const unsigned pn = (info >> 3) & 0x07u;
    const unsigned rev = info & 0x07u;
    YORA_LOG_I(TAG, "ret: %u pn: %u rev: %u", ret ? 1u : 0u, pn, rev);
    return ret && pn == kPartNumber;
}

// A whole write, so the register's other bits go out as 0.
bool bq25798_reset(YoraHalI2cBusHandle* handle) { return bq25798_write_reg_8(handle, kRegTermination, kRegRst); }

// The watchdog field is zeroed and kWdRst set in one write. The four mask registers get every bit
// set but bit 0 of the first. The input limit goes last, as 50 steps of 10 mA.
bool bq25798_set_cfg(YoraHalI2cBusHandle* handle) {
    (void)modify(handle, kRegControl1, kWatchdogMask, kWdRst);
    (void)bq25798_write_reg_8(handle, kRegMask0, 0xFE);
    (void)bq25798_write_reg_8(handle, kRegMask0 + 1, 0xFF);
    (void)bq25798_write_reg_8(handle, kRegMask0 + 2, 0xFF);
    (void)bq25798_write_reg_8(handle, kRegMask0 + 3, 0xFF);
    (void)bq25798_write_reg_8(handle, kRegAdcControl, kAdcEn);
    (void)bq25798_write_reg_8(handle, kRegControl2, 0x00);
    (void)modify(handle, kRegControl3, 0, kPfmFwdDis);
    (void)modify(handle, kRegControl5, kEnExtIlim, kEnIbat | kSfetPresent);
    (void)bq25798_write_reg_8(handle, kRegTemperature, 0x72);
    (void)bq25798_write_reg_8(handle, kRegNtc, 0x34);
    (void)bq25798_set_input_current_limit(handle, 500);
    return true;
}

bool bq25798_adc_enable(YoraHalI2cBusHandle* handle, bool enable) {
    // Writes the register whole, so its other bits become 0 in both cases.
    return bq25798_write_reg_8(handle, kRegAdcControl, enable ? kAdcEn : 0);
}

bool bq25798_get_charger_status(YoraHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    yora_assert(status);
    // The raw bytes land on the struct, so its fields must follow registers 0x1B to 0x1F in order;
    // the assert catches only a change of size.
    static_assert(sizeof(Bq25798ChargerStatus) == 5, "five status registers");
    return bq25798_read_mem(handle, kRegStatus, reinterpret_cast<uint8_t*>(status), sizeof(*status));
}

bool bq25798_get_charger_fault(YoraHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    yora_assert(fault);
    static_assert(sizeof(Bq25798ChargerFault) == 2, "two fault registers");
    return bq25798_read_mem(handle, kRegFault, reinterpret_cast<uint8_t*>(fault), sizeof(*fault));
}

bool bq25798_get_charger_irq_flags(YoraHalI2cBusHandle* handle, uint32_t* flags) {
    yora_assert(flags);
    uint8_t raw[4] = {};
    // The first register fills the low byte, so flag bit 9 is bit 1 of register 0x23. A failed
    // read leaves the caller's flags alone.
    if(!bq25798_read_mem(handle, kRegFlags, raw, sizeof raw)) return false;
    *flags = uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[2]) << 16 | uint32_t(raw[3]) << 24;
    return true;
}

bool bq25798_get_adc_values(YoraHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    yora_assert(values);
    uint8_t raw[8] = {};
    // Two blocks, 0x31 to 0x36 and 0x3B to 0x42, skip the registers between. If the second read
    // fails, the first three values have already been stored.
    if(!bq25798_read_mem(handle, kRegIbusAdc, raw, 6)) return false;
    values->usb_i = be16(raw);
    // Battery current is signed: 0xFF38 is -200.
    values->bat_i = static_cast<int16_t>(be16(raw + 2));
    values->usb_v = be16(raw + 4);
    if(!bq25798_read_mem(handle, kRegVbatAdc, raw, 8)) return false;
    values->bat_v = be16(raw);
    values->sys_v = be16(raw + 2);
    // The factor is 100 / 1024, so a raw 512 is about 50 percent.
    values->temp_bat_pct = be16(raw + 4) * 0.0976563f;
    // The die temperature is two's complement.
    values->temp_charger = static_cast<int16_t>(be16(raw + 6)) * 0.5f;
    return true;
}

bool bq25798_set_input_current_limit(YoraHalI2cBusHandle* handle, uint32_t ma) {
    // The register counts steps of 10 mA, rounded down: 500 and 509 both give 50.
    yora_check(ma <= 3300);
    (void)bq25798_write_reg_16(handle, kRegInputCurrent, static_cast<uint16_t>(ma / 10));
    return true;
}

bool bq25798_set_charge_current_limit(YoraHalI2cBusHandle* handle, uint32_t ma) {
    // The largest limit, 5000, gives 500, which fits the nine-bit mask of 511.
    yora_check(ma <= 5000);
    return bq25798_write_reg_16(handle, kRegChargeCurrent, static_cast<uint16_t>((ma / 10) & 0x1FF));
}

bool bq25798_set_charge_voltage_limit(YoraHalI2cBusHandle* handle, uint32_t mv) {
    yora_check(mv <= 4200);
    return bq25798_write_reg_16(handle, kRegChargeVoltage, static_cast<uint16_t>((mv / 10) & 0x7FF));
}

bool bq25798_charge_enable(YoraHalI2cBusHandle* handle, bool enable) {
    return modify(handle, kRegControl0, kEnChg, enable ? kEnChg : 0);
}

bool bq25798_is_charge_enabled(YoraHalI2cBusHandle* handle) {
    uint8_t value = 0;
    // A failed read also returns false, so false alone does not prove that charging is off.
    if(!bq25798_read_reg_8(handle, kRegControl0, &value)) return false;
    return value & kEnChg;
}

bool bq25798_power_switch(YoraHalI2cBusHandle* handle, Bq25798PowerSwitch mode) {
    // The mode is shifted in unmasked, so this check is what bounds it. kSdrvDly is set on each
    // call; mode 2 gives (2 << 1) | 1 = 5.
    yora_check(mode <= Bq25798PowerReset);
    return modify(handle, kRegControl2, kSdrvCtrlMask | kSdrvDly,
                  static_cast<uint8_t>(kSdrvDly | (mode << kSdrvCtrlShift)));
}

}  // extern "C"
