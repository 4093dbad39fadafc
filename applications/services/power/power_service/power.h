// The power service's record "power": battery and charger measurements, the
// USB Power Delivery contract, charging control, reboot and power off, and
// the hub on which battery and charger events are published.
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

typedef struct Power Power;

typedef enum {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
    PowerEventShutdown = 11,
} PowerEventType;

typedef struct {
    uint8_t type;  // PowerEventType
} PowerEvent;

typedef enum {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

typedef enum {
    PowerRebootHardware = 0,
    PowerRebootNormal = 1,
    PowerRebootNormalU5 = 2,
    PowerRebootNormal917 = 3,
    PowerRebootDfuU5 = 4,
    PowerRebootDfu917 = 5,
} PowerRebootMode;

typedef struct {
    uint8_t charger_status[5];  // registers 0x1B..0x1F as read
    uint8_t charger_fault[2];   // registers 0x20..0x21
} PowerInfoDebug;

typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge;               // percent
    int32_t current_battery;      // mA, positive while charging
    uint32_t current_usb;         // mA
    float voltage_battery;        // mV, filtered
    float voltage_usb;            // mV
    float temperature_charger;    // degrees C (the charger's die)
    float temperature_battery;    // thermistor input, percent of the charger's regulator voltage
    uint32_t charge_ilim_usb;     // mA
    uint32_t charge_ilim_battery; // mA
    uint32_t charge_level_limit;  // percent
    PowerInfoDebug debug;
} PowerInfo;

#define POWER_PD_CAP_MAX 7

typedef struct {
    uint32_t voltage_min;  // mV
    uint32_t voltage_max;  // mV
    uint32_t current_max;  // mA
    uint8_t pdo_id;        // 1-based position in the source's list
    bool is_fixed;         // false: programmable supply
} PowerPdCap;

typedef struct {
    uint8_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id;                 // capability in use, 0: none
    uint32_t voltage_set;           // mV
    uint32_t current_max;           // mA
    uint32_t passive_mode_current;  // mA allowed without a contract
    PowerPdCap cap[POWER_PD_CAP_MAX];
} PowerPdInfo;

// The service thread's body ("PowerSrv"); never returns.
int32_t power_srv_app(void* context);

YoraPubSub* power_get_pubsub(Power* power);
bool power_is_battery_ready(Power* power);
bool power_is_usb_connected(Power* power);
void power_get_info(Power* power, PowerInfo* info);
void power_get_pd_info(Power* power, PowerPdInfo* info);
void power_set_charge_enable(Power* power, bool enable);
void power_set_charge_current(Power* power, int32_t ma);
void power_pd_request(Power* power, int32_t voltage_mv);
// Queues a calibration load and returns at once.
void power_load_bat_cal(Power* power, const char* path);
void power_off(Power* power);
void power_reboot(Power* power, PowerRebootMode mode);
// Called by the USB-PD sink whenever a contract is made or dropped.
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

#ifdef __cplusplus
}
#endif
