// The power service's object and the requests its queue carries.
#pragma once
#include "event_loop.h"
#include "power.h"
#include "power_bat_cal.h"
#include "yora_event_flag.h"
#include "yora_message_queue.h"
#include "thread.h"
#include "yora_semaphore.h"

typedef struct PowerUsbPd PowerUsbPd;
typedef YoraEventFlag* PowerApiLock;

typedef enum {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeLimit = 6,
    PowerMessageTypeSetChargeCurrent = 7,
    PowerMessageTypePdGetInfo = 8,
    PowerMessageTypePdRequest = 9,
    PowerMessageTypeLoadBatCal = 10,
    PowerMessageTypeUsbPdUpdate = 11,
} PowerMessageType;

typedef struct {
    PowerMessageType type;
    PowerApiLock lock;  // may be null; bit 0 set once handled
    union {
        PowerRebootMode reboot_mode;
        PowerInfo* power_info;
        PowerPdInfo* pd_info;
        bool* param_bool;
        int32_t* param_int;
        char* param_str_owned;
        struct {
            uint32_t voltage;
            uint32_t current;
        } pd_mode;
    };
} PowerMessage;

typedef struct {
    int charge_limit;  // percent
} PowerSettings;

struct Power {
    YoraEventLoop* event_loop;
    YoraMessageQueue* message_queue;
    YoraSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    YoraPubSub* event_pubsub;
    struct {
        bool charger_alive;
        bool battery_ready;
        bool usb_connected;
        bool pd_initialized;
    } state;
    PowerInfo info;
    PowerPdInfo pd_info;
    uint32_t input_current_limit;
    uint32_t charger_current_limit;
    bool charger_enabled;
    PowerBatteryState battery_state;
    PowerBatCalibration* bat_cal;
    float charge_last;
    PowerSettings settings;
    YoraThreadId thread;  // the service's own thread
};

// Carries out one request on the service's thread.
void power_handle_message(Power* power, PowerMessage* message);

// The battery-state table's step for one update; exposed for its test.
PowerBatteryState power_battery_state_next(PowerBatteryState state, uint8_t charge, bool is_charging);

// The service's side of the USB-PD sink (power_pd.cpp): made at allocation,
// started once the charger reaches a charging phase, asked for a voltage,
// and told of every contract (which it logs and records in pd_info; the
// caller then programs input_current_limit).
void power_usb_pd_on_alloc(Power* power);
void power_usb_pd_on_start(Power* power);
void power_usb_pd_on_request(Power* power, uint32_t voltage_mv);
void power_usb_pd_on_contract(Power* power, uint32_t voltage_mv, uint32_t current_ma);
